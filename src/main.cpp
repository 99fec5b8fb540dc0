// Shows ten numbers in ascending order, waits for a key, then prints their sum.
// Both walks over the list are range-based for loops.

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

int main()
{
    std::cout << "Working with Ranged For Loops\n\n";
    std::cout << "I will add up these numbers to get a sum for you. Press any key.\n\n";

    std::vector<std::int32_t> myNumbers{23, 55, 654, 213, 90, 67, 12, 14, 92, 45};
    std::sort(myNumbers.begin(), myNumbers.end());

    // `number`'s type decides whether it is a copy of each element or the element itself.
    for (std::int32_t number : myNumbers) {
        // std::endl passes each line on as soon as it is made. The wait below would flush the
        // list in any case: reading std::cin first flushes std::cout, to which it is tied.
        std::cout << number << std::endl;
    }

    // One ordinary read, terminal mode untouched: on a terminal it returns once a line is
    // entered; at end of input it returns at once. The character itself is not needed.
    std::cin.get();

    std::int32_t total = 0;
    for (std::int32_t number : myNumbers) {
        total += number;
    }

    // Flushed now, not at exit, so that a write which fails has failed before the check below.
    std::cout << "\n\nThe grand total of your numbers is " << total << std::endl;

    // A lost write (full disk, closed output) must not look like success to a caller.
    if (!std::cout) {
        std::cerr << "ranged-for: write error on standard output\n";
        return 1;
    }
    return 0;
}
