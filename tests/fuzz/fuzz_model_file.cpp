// libFuzzer target over the model-file reader: the input is the text of a model file. Each
// input must end in a model or an io::Model_Error of one line that starts with the file name;
// never another exception, a crash or an out-of-range read. A model that loads (a classifier or
// a regressor) must predict one row of its width, and must write the text that loads back to
// the same bits and the same text. The readings that leave the state aside name each fault as
// the whole reading does, or, for one inside the state, read past it.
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

// The message of what `read` throws, checked for its form; empty when it reads.
template <typename Read>
std::string refusal(Read read, const std::string& where) {
    try {
        read();
    } catch (const io::Model_Error& error) {
        const std::string message = error.what();
        if (message.rfind(where + ": ", 0) != 0) finding("message without the file name: " + message);
        if (message.find('\n') != std::string::npos) finding("message of more than one line: " + message);
        if (message.size() > 2048) finding("a message of " + std::to_string(message.size()) + " bytes");
        if (message.empty()) finding("an empty message");
        return message;
    }
    return "";
}

// A reading of the state's summary alone refuses what the whole reading refuses with the same
// line, or reads past a fault inside the state to the same outputs. A deferred reading does as
// the summary does, its state refused once needed with the whole reading's line, or (a state
// the quick pass leaves to the parser) reads the state whole, as the whole reading does.
void check_readings_without_state(const std::string& text, const std::string& where, const model::Trained_Model* whole,
                                  const std::string& whole_message, const utils::Matrix<float>& row) {
    model::Trained_Model summary, deferred;
    const std::string summary_message =
        refusal([&] { summary = io::model_from_json(text, where, io::State_Reading::summary); }, where);
    const std::string deferred_message =
        refusal([&] { deferred = io::model_from_json(text, where, io::State_Reading::deferred); }, where);
    if (!summary_message.empty()) {
        if (summary_message != whole_message) finding("the summary refuses otherwise: " + summary_message + " | " + whole_message);
        if (deferred_message != summary_message) finding("the deferred reading refuses otherwise: " + deferred_message);
        return;
    }
    if (whole != nullptr) {
        if (!same_bits(summary.outputs(row), whole->outputs(row))) finding("the summary's outputs");
        if (!deferred_message.empty()) finding("the deferred reading refuses a good file: " + deferred_message);
        if (io::model_to_json(deferred) != io::model_to_json(*whole)) finding("the deferred reading's text");
        return;
    }
    const std::string deferred_fault =
        deferred_message.empty() ? refusal([&] { io::model_to_json(deferred); }, where) : deferred_message;
    if (deferred_fault != whole_message) finding("the deferred state's refusal: " + deferred_fault + " | " + whole_message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    omp_set_num_threads(1);
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string where = "fuzz.json";
    model::Trained_Model loaded;
    const std::string message = refusal([&] { loaded = io::model_from_json(text, where); }, where);
    if (!message.empty()) {
        check_readings_without_state(text, where, nullptr, message, utils::Matrix<float>(1, 1, 0.5f));
        return 0;
    }
    // One row of the model's width, its values from the input's first bytes.
    utils::Matrix<float> row(1, loaded.network().n_inputs, 0.5f);
    for (std::size_t c = 0; c < row.cols() && c < size; ++c) row.data[c] = static_cast<float>(data[c]) - 100.0f;
    const utils::Matrix<float> outputs = loaded.outputs(row);
    if (outputs.rows() != 1 || outputs.cols() != loaded.widths().back()) finding("output shape");

    const std::string written = io::model_to_json(loaded);
    check_readings_without_state(text, where, &loaded, "", row);
    const model::Trained_Model reloaded = io::model_from_json(written, where);
    if (io::model_to_json(reloaded) != written) finding("the written text does not load back to itself");
    if (!same_bits(reloaded.outputs(row), outputs)) finding("outputs after a reload");
    return 0;
}
