// A type that says when it is copied, walked by value and then by const reference.

#include <iostream>
#include <string>
#include <utility>
#include <vector>

struct Noisy {
    std::string name;

    explicit Noisy(std::string given) : name(std::move(given)) {}
    Noisy(const Noisy& other) : name(other.name) { std::cout << "copy of " << name << '\n'; }
    Noisy(Noisy&&) = default;
    Noisy& operator=(const Noisy&) = default;
    Noisy& operator=(Noisy&&) = default;
    ~Noisy() = default;
};

int main()
{
    std::vector<Noisy> fruit;
    fruit.emplace_back("apple");
    fruit.emplace_back("pear");
    fruit.emplace_back("plum");

    std::cout << "by value:\n";
    for (auto item : fruit) {
        std::cout << item.name << '\n';
    }

    std::cout << "by const auto&:\n";
    for (const auto& item : fruit) {
        std::cout << item.name << '\n';
    }
}
