// A walk from last to first, with C++20's std::views::reverse.

#include <iostream>
#include <ranges>
#include <vector>

int main()
{
    const std::vector<int> numbers{1, 2, 3};
    for (const int number : std::views::reverse(numbers)) {
        std::cout << number << '\n';
    }
}
