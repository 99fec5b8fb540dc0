// An index beside the loop: a counter of its own, then C++20's init-statement; then a plain
// index loop, where the index is the point.

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

int main()
{
    const std::vector<std::string> names{"ada", "brian", "grace"};

    std::size_t place = 0;
    for (const auto& name : names) {
        std::cout << place << ' ' << name << '\n';
        ++place;
    }

    for (std::size_t i = 0; const auto& name : names) {
        std::cout << i << ' ' << name << '\n';
        ++i;
    }

    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        std::cout << names[i] << " before " << names[i + 1] << '\n';
    }
}
