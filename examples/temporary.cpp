// A loop over a reference into a temporary: the temporary is gone before the loop starts.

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
    for (const int item : make().items()) {
        std::cout << item << '\n';
    }
}
