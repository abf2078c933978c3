// libFuzzer target over the model-file reader: the input is the text of a model file. Each
// input must end in a model or an io::Model_Error of one line that starts with the file name;
// never another exception, a crash or an out-of-range read. A model that loads (a classifier or
// a regressor) must predict one row of its width, and must write the text that loads back to
// the same bits and the same text.
//
// Any finding aborts with a line naming it, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <omp.h>

#include "io/model_file.hpp"  // io::model_from_json, model_to_json, Model_Error

namespace {

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING in model_from_json: %s\n", what.c_str());
    std::abort();
}

bool same_bits(const utils::Matrix<float>& a, const utils::Matrix<float>& b) {
    return a.rows() == b.rows() && a.cols() == b.cols() && a.data.size() == b.data.size() &&
           (a.data.empty() || std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    omp_set_num_threads(1);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string where = "fuzz.json";
    model::Trained_Model loaded;
    try {
        loaded = io::model_from_json(text, where);
    } catch (const io::Model_Error& error) {
        const std::string message = error.what();
        if (message.rfind(where + ": ", 0) != 0) finding("message without the file name: " + message);
        if (message.find('\n') != std::string::npos) finding("message of more than one line: " + message);
        return 0;
    }
    // One row of the model's width, its values from the input's first bytes.
    utils::Matrix<float> row(1, loaded.network().n_inputs, 0.5f);
    for (std::size_t c = 0; c < row.cols() && c < size; ++c) row.data[c] = static_cast<float>(data[c]) - 100.0f;
    const utils::Matrix<float> outputs = loaded.outputs(row);
    if (outputs.rows() != 1 || outputs.cols() != loaded.widths().back()) finding("output shape");

    const std::string written = io::model_to_json(loaded);
    const model::Trained_Model reloaded = io::model_from_json(written, where);
    if (io::model_to_json(reloaded) != written) finding("the written text does not load back to itself");
    if (!same_bits(reloaded.outputs(row), outputs)) finding("outputs after a reload");
    return 0;
}
