// An array handed to a function arrives as a pointer, which knows no end: this does not build.
// A std::vector, or C++20's std::span, keeps its length.

#include <iostream>

void show(const int numbers[])
{
    for (const int number : numbers) {
        std::cout << number << '\n';
    }
}

int main()
{
    const int squares[] = {1, 4, 9, 16};
    show(squares);
}
