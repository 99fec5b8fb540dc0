// The temporary named first: it lives to the end of main, the loop inside that.

#include <iostream>
#include <vector>

struct Basket {
    std::vector<int> contents{1, 2, 3};

    [[nodiscard]] const std::vector<int>& items() const { return contents; }
};

Basket make()
{
    return Basket{};
}

int main()
{
    const Basket basket = make();
    for (const int item : basket.items()) {
        std::cout << item << '\n';
    }
}
