#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// Splits str at every delimiter and appends the pieces to elems (which is not
// cleared). An empty piece between two delimiters counts; the text after the
// last delimiter is a piece only when it is not empty.
inline void Tokenize(const std::string& str, std::vector<std::string>& elems, char delimiter = '\t') {
    std::string::size_type piece_start = 0;
    while (true) {
        const std::string::size_type next = str.find(delimiter, piece_start);
        if (next == std::string::npos) {
            if (piece_start < str.size()) {
                elems.emplace_back(str, piece_start);
            }
            return;
        }
        elems.emplace_back(str, piece_start, next - piece_start);
        piece_start = next + 1;
    }
}

// The same pieces, each converted with strtol in base 10.
inline void Tokenize(const std::string& str, std::vector<int>& elems, char delimiter = '\t') {
    std::vector<std::string> pieces;
    Tokenize(str, pieces, delimiter);
    for (const auto& piece : pieces) {
        elems.push_back(static_cast<int>(strtol(piece.c_str(), nullptr, 10)));
    }
}
