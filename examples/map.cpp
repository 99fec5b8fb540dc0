// A map walked with structured bindings, and once with its element type written out wrongly.

#include <iostream>
#include <map>
#include <string>
#include <utility>

struct Noisy {
    int count;

    explicit Noisy(int given) : count(given) {}
    Noisy(const Noisy& other) : count(other.count) { std::cout << "copy of " << count << '\n'; }
    Noisy(Noisy&&) = default;
    Noisy& operator=(const Noisy&) = default;
    Noisy& operator=(Noisy&&) = default;
    ~Noisy() = default;
};

int main()
{
    std::map<std::string, Noisy> counts;
    counts.emplace("apple", 3);
    counts.emplace("pear", 5);

    std::cout << "const auto& [name, count]:\n";
    for (const auto& [name, count] : counts) {
        std::cout << name << ' ' << count.count << '\n';
    }

    // The map's elements are std::pair<const std::string, Noisy>: without the key's const, this
    // is another type, made anew from each element for the reference to bind to.
    std::cout << "const std::pair<std::string, Noisy>&:\n";
    for (const std::pair<std::string, Noisy>& entry : counts) {
        std::cout << entry.first << ' ' << entry.second.count << '\n';
    }
}
