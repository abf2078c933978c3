// The options that say where a command's table comes from and how it is written: the path ("-"
// for standard input), --no-header and --delimiter. fit, predict and evaluate share them.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "io/csv_records.hpp"  // io::is_usable_delimiter
#include "io/csv_table.hpp"    // io::Csv_Options

namespace cli {

struct Table_Options {
    std::string data;       // a path, or "-" for standard input
    bool no_header = false;
    std::string delimiter;  // as given (checked by Delimiter_Validator); empty: from the path

    // The given delimiter, else a tab for a name ending in .tsv, else a comma.
    char delimiter_char() const {
        if (delimiter == "\\t" || delimiter == "tab") return '\t';
        if (!delimiter.empty()) return delimiter.front();
        const std::string suffix = ".tsv";
        const bool tsv = data.size() > suffix.size() && data.compare(data.size() - suffix.size(), suffix.size(), suffix) == 0;
        return tsv ? '\t' : ',';
    }
    io::Csv_Options csv() const { return io::Csv_Options{!no_header, delimiter_char()}; }
};

// --delimiter: one byte that is not a quote or a line end; "\t" or "tab" for a tab, which a shell
// makes awkward to type.
struct Delimiter_Validator : CLI::Validator {
    Delimiter_Validator() : CLI::Validator("CHAR") {
        func_ = [](std::string& text) -> std::string {
            if (text == "\\t" || text == "tab") return {};
            if (text.size() != 1) return "needs one character (or \\t or tab for a tab), not '" + text + "'";
            if (!io::is_usable_delimiter(text.front())) return "a quote or a line end cannot separate fields";
            return {};
        };
    }
};

inline constexpr const char* delimiter_help =
    "The field separator (default: a tab for a name ending in .tsv, else a comma; \\t or tab for a tab)";

// The table as the positional DATA ("-": standard input), --no-header and --delimiter.
inline void add_table_options(CLI::App* command, Table_Options& table, const std::string& data_help,
                              const std::string& header_help) {
    command->add_option("data", table.data, data_help + " (- for standard input)")->required();
    command->add_flag("--no-header", table.no_header, header_help);
    command->add_option("--delimiter", table.delimiter, delimiter_help)->check(Delimiter_Validator());
}

}  // namespace cli
