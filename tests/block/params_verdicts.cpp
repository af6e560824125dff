// SPDX-License-Identifier: BSD-3-Clause
// The library's verdict on parameter vectors, for the engine test that holds
// the block dialog's check against it: each line of standard input is
// "NIN NOUT ENTRY...", and for each the program prints "ok" or the message
// with which initialisation would refuse the vector.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "block/params.h"
#include "block/state.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        int nin = 0;
        int nout = 0;
        if (!(in >> nin >> nout)) {
            std::fprintf(stderr, "korvane-params-verdicts: a line needs NIN NOUT ENTRY...: %s\n", line.c_str());
            return 2;
        }
        std::vector<int> ipar;
        int entry;
        while (in >> entry) ipar.push_back(entry);
        static BlockState state;
        const ParamLengths lengths = params_parse(&state, ipar.data(), static_cast<int>(ipar.size()));
        char why[256];
        if (params_check(&state, lengths, nin, nout, why, sizeof why) == 0)
            std::printf("ok\n");
        else
            std::printf("%s\n", why);
    }
    return 0;
}
