// spiralnet export: a model file in the forms other programs run: an ONNX graph and a C99
// header (see export/). Both are made before either is written, and both are written to
// temporaries beside their targets before either is renamed.
#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "export/c_header.hpp"     // model_export::c_header_text, is_c_prefix
#include "export/onnx_model.hpp"   // model_export::onnx_model_bytes
#include "io/model_file.hpp"       // io::load_model_file
#include "io/output_paths.hpp"     // io::check_output_file, io::same_output
#include "io/replace_file.hpp"     // io::replace_files
#include "io/version.hpp"          // io::spiralnet_version
#include "tools/cli/command.hpp"   // cli::add_export_command, cli::run_command

namespace cli {
namespace {

struct Export_Options {
    std::string model_path;
    std::string onnx;      // empty: no ONNX file
    std::string c_header;  // empty: no header
    std::string name = "model";
};

void run_export(const Export_Options& options, std::ostream& out) {
    if (!options.onnx.empty()) io::check_output_file(options.onnx);
    if (!options.c_header.empty()) io::check_output_file(options.c_header);
    const model::Trained_Model trained = io::load_model_file(options.model_path, io::State_Reading::summary);
    std::string onnx_bytes, header_text;
    if (!options.onnx.empty()) onnx_bytes = model_export::onnx_model_bytes(trained, io::spiralnet_version);
    if (!options.c_header.empty()) {
        header_text = model_export::c_header_text(trained, options.name, options.model_path, io::spiralnet_version);
    }
    std::vector<std::pair<std::string, std::string>> files;
    if (!options.onnx.empty()) files.emplace_back(options.onnx, std::move(onnx_bytes));
    if (!options.c_header.empty()) files.emplace_back(options.c_header, std::move(header_text));
    io::replace_files(files);
    if (!options.onnx.empty()) out << "ONNX model written to " << options.onnx << '\n';
    if (!options.c_header.empty()) out << "C header written to " << options.c_header << " (" << options.name << "_predict)\n";
    out << std::flush;
}

}  // namespace

void add_export_command(CLI::App& app, int& status) {
    auto options = std::make_shared<Export_Options>();  // lives as long as the callback
    CLI::App* command = app.add_subcommand("export", "Write the model as an ONNX graph or a C99 header, or both");
    command->add_option("--model", options->model_path, "The model file (JSON)")->required()->check(Named_File_Validator());
    command->add_option("--onnx", options->onnx, "The ONNX file to write")->check(Named_File_Validator());
    CLI::Option* header =
        command->add_option("--c-header", options->c_header, "The C99 header to write")->check(Named_File_Validator());
    command->add_option("--name", options->name, "The prefix of the header's names (NAME_predict, ...)")
        ->capture_default_str()
        ->needs(header)
        ->check(CLI::Validator(
            [](std::string& name) {
                return model_export::is_c_prefix(name) ? std::string() : "'" + name + "' is not a C identifier";
            },
            "C identifier"));
    command->callback([=, &status] {
        // Usage mistakes, found before any file is read: status 2, as for the parser's own.
        const auto usage = [&](const std::string& what) {
            std::cerr << "spiralnet: export: " << what << " (see --help)\n";
            status = 2;
        };
        if (options->onnx.empty() && options->c_header.empty()) return usage("give --onnx FILE, --c-header FILE or both");
        if (!options->onnx.empty() && !options->c_header.empty() && io::same_output(options->onnx, options->c_header)) {
            return usage("--onnx and --c-header name the same file");
        }
        // An export never takes the place of the model it is made from.
        for (const std::string* output : {&options->onnx, &options->c_header}) {
            if (!output->empty() && io::same_output(*output, options->model_path)) {
                return usage((output == &options->onnx ? "--onnx" : "--c-header") + std::string(" names the file it reads, '") +
                             options->model_path + "'");
            }
        }
        run_command(status, [&](std::ostream& out) { run_export(*options, out); });
    });
}

}  // namespace cli
