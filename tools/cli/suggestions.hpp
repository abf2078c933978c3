// What the command line says of a word it does not know: the word, and the known one it most
// likely stands for when one is close, as in "unknown option '--epoch'; did you mean '--epochs'?".
//
// Close means few edits: at most one for every three letters of the known name (so none is
// offered for a one-letter option), counting a swap of neighbours as one edit, or the word is
// the start (three letters or more) of exactly one known name. The distance is a dozen lines
// written here: no Debian library offers it for C++ on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn a into b.
inline std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, substitution});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The known name closest to word, if one is close; of equally close ones, the first.
inline std::optional<std::string> closest_name(const std::string& word, const std::vector<std::string>& known) {
    const auto letters = [](const std::string& name) { return name.size() - std::min(name.find_first_not_of('-'), name.size()); };
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    std::vector<std::string> starting_with_word;
    for (const std::string& name : known) {
        const std::size_t distance = edit_distance(word, name);
        if (distance > 0 && distance * 3 <= letters(name) && (!best || distance < best_distance)) {
            best = name;
            best_distance = distance;
        }
        if (letters(word) >= 3 && name.size() > word.size() && name.compare(0, word.size(), word) == 0) {
            starting_with_word.push_back(name);
        }
    }
    if (!best && starting_with_word.size() == 1) best = starting_with_word.front();
    return best;
}

// "unknown command 'prdict'; did you mean 'predict'?", or "unknown command 'train' (see --help)".
inline std::string unknown_word_message(const std::string& kind, const std::string& word,
                                        const std::vector<std::string>& known) {
    const std::optional<std::string> closest = closest_name(word, known);
    return "unknown " + kind + " '" + word + "'" + (closest ? "; did you mean '" + *closest + "'?" : " (see --help)");
}

}  // namespace cli
