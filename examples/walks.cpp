// What a range-based for can walk: a string, a plain array, a braced list.

#include <initializer_list>
#include <iostream>
#include <string>

int main()
{
    const std::string word = "loop";
    for (const char letter : word) {
        std::cout << '[' << letter << ']';
    }
    std::cout << '\n';

    const int squares[] = {1, 4, 9, 16};
    for (const int square : squares) {
        std::cout << '[' << square << ']';
    }
    std::cout << '\n';

    for (const int odd : {1, 3, 5}) {
        std::cout << '[' << odd << ']';
    }
    std::cout << '\n';
}
