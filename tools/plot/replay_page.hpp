// plot::draw_replay_page: one self-contained HTML page that replays a training run from its
// Replay_Record: the regions of the shown frame with the rows on top (a table of two features),
// each hidden neuron's activation as a thumbnail (over the plane, or as a histogram over the
// training rows), the neurons that are off on every training row, and the loss, accuracy,
// learning rate and update sizes of every epoch with a marker at the shown one. The slider runs
// over the epochs and snaps to the nearest frame; the page opens at the first frame, paused.
//
// The page is the run's data (one JSON block) and the page's own style and script, which live
// in replay_page.css and replay_page.js and are built into the program. It loads nothing (its
// content security policy forbids it), and its bytes depend only on the inputs. Grids are coded
// as runs (encode_grid) that the script decodes; the numbers shown as text are written as the
// program prints them. Every text from the user's table (column names, class labels) is escaped
// for where it lands: HTML text and attributes, and the script's data, where no "<" is left.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "containers/matrix.hpp"               // utils::Matrix
#include "model/classifier.hpp"                // model::Score
#include "tools/plot/decision_grid.hpp"        // grid_cells, Plane
#include "tools/plot/replay_page_assets.hpp"   // assets::replay_style, assets::replay_script (generated)
#include "tools/plot/replay_recording.hpp"     // Replay_Record, Recorded_Frame, neuron_cells, ...
#include "tools/plot/svg_picture.hpp"          // colours_of, loss_colour, accuracy_colour, ticks_of, detail::Svg_Text

namespace plot {

// The page's words and scales: what was trained on what.
struct Replay_View {
    std::string title;                        // of the document
    std::string heading;                      // the page's first line
    std::string run;                          // the run, for the lead: "the run of spiralnet_plot (seed 7)"
    std::vector<std::size_t> widths;          // the network's layer widths, input first
    std::vector<std::string> class_names;
    std::vector<std::string> feature_names;
    bool map = false;                         // a table of two features: regions and thumbnails over the plane
    Plane plane = spiral_plane;
    const utils::Matrix<float>* points = nullptr;  // map: the rows, (rows, 2)
    const utils::Matrix<long>* classes = nullptr;  // map: their classes, (rows, 1)
    std::vector<bool> held_out;               // map: rows held out of training (empty: none)
    std::string trained_score_name = "validation";  // whose score the trained frame shows
};

struct Replay_Input {
    const Replay_View& view;
    const Replay_Record& record;
    std::optional<model::Score> trained_score;  // none: the trained frame shows no score
};

// The 64 characters of the page's numbers; each is one base-32 digit, the upper 32 marking a
// digit that more digits follow (most significant first).
constexpr char number_digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline void append_number(std::string& text, std::uint64_t value) {
    char digits[16];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>(value % 32);
        value /= 32;
    } while (value > 0);
    while (count > 1) text += number_digits[32 + digits[--count]];
    text += number_digits[static_cast<std::size_t>(digits[0])];
}

// `count` cells of `current`, each a value below `values`, as runs in cell order, each one
// number (length - 1) * (values + 1) + code: code v < values is `length` cells of value v, code
// `values` is `length` cells as in `previous` (none for a first frame). A run grows while its
// next cell fits it, so a grid that barely changed costs a few runs.
template <typename Cell>
std::string encode_grid(const Cell* previous, const Cell* current, std::size_t count, std::size_t values) {
    const std::uint64_t codes = values + 1;
    const auto unchanged = static_cast<std::uint64_t>(values);
    std::string text;
    std::size_t run_start = 0;
    std::uint64_t run_code = 0;
    const auto end_run = [&](std::size_t end) { append_number(text, (end - run_start - 1) * codes + run_code); };
    for (std::size_t cell = 0; cell < count; ++cell) {
        const bool as_before = previous != nullptr && previous[cell] == current[cell];
        const auto own_code = static_cast<std::uint64_t>(current[cell]);
        const bool fits = cell > 0 && (run_code == unchanged ? as_before : run_code == own_code);
        if (fits) continue;
        if (cell > 0) end_run(cell);
        run_start = cell;
        run_code = as_before ? unchanged : own_code;
    }
    if (count > 0) end_run(count);
    return text;
}

template <typename Cell>
std::string encode_grid(const std::vector<Cell>* previous, const std::vector<Cell>& current, std::size_t values) {
    return encode_grid(previous ? previous->data() : nullptr, current.data(), current.size(), values);
}

// Weights to a thousandth, as base-32 numbers: 0 for a weight that is not a number, else
// 1 + 2 |w| or 2 |w| for w < 0, with w in thousandths; the page needs them only to draw bars
// and print three digits.
inline std::string encode_weights(const std::vector<float>& weights) {
    std::string text;
    for (const float weight : weights) {
        const double thousandths = std::round(static_cast<double>(weight) * 1000.0);
        if (!(std::fabs(thousandths) < 1e15)) {
            append_number(text, 0);
            continue;
        }
        const auto size = static_cast<std::uint64_t>(std::fabs(thousandths));
        append_number(text, thousandths < 0 ? 2 * size : 2 * size + 1);
    }
    return text;
}

namespace detail {

// A number as the program's report lines print it (an ostream's default format).
inline std::string as_printed(float value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// For HTML text and attribute values alike.
inline std::string html_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// A JSON string that can sit in a script element: besides quotes, backslashes and control
// characters, "<", ">" and "&" are written as \u escapes, so no "</script>" or "<!--" is left.
inline std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// A JSON number; a value JSON cannot hold becomes null, a gap in a curve.
inline void add_json_number(Svg_Text& json, double value, const char* format = "%.6g") {
    if (std::isfinite(value)) {
        json.add(format, value);
    } else {
        json.add("null");
    }
}

template <typename Values, typename Add>
void add_json_array(Svg_Text& json, const char* name, const Values& values, Add add) {
    json.add(",\"%s\":[", name);
    bool first = true;
    for (const auto& value : values) {
        if (!first) json.add(",");
        first = false;
        add(value);
    }
    json.add("]");
}

inline void add_json_strings(Svg_Text& json, const char* name, const std::vector<std::string>& texts) {
    add_json_array(json, name, texts, [&](const std::string& text) { json.text += json_string(text); });
}

inline void add_json_frame(Svg_Text& json, const Replay_Input& input, const Recorded_Frame& frame,
                           const Recorded_Frame* previous, bool trained) {
    const Replay_Record& record = input.record;
    std::optional<model::Score> score = trained ? input.trained_score : std::optional<model::Score>();
    if (!trained && frame.epoch < record.history.size()) score = record.history[frame.epoch];
    json.add("{\"label\":\"%s\",\"epoch\":%lu", trained ? "trained" : "epoch", frame.epoch);
    if (score) {
        json.add(",\"loss\":\"%s\",\"accuracy\":\"%s\"", as_printed(score->loss).c_str(), as_printed(score->accuracy).c_str());
    }
    if (input.view.map) {
        json.add(",\"cells\":\"%s\"",
                 encode_grid(previous ? &previous->cell_classes : nullptr, frame.cell_classes, input.view.class_names.size())
                     .c_str());
        // Each neuron's grid after the one before, each against its own in the frame before.
        const std::size_t cells = neuron_cells * neuron_cells;
        json.add(",\"neurons\":\"");
        for (std::size_t j = 0; j < record.shown_neurons; ++j) {
            const std::uint8_t* before = previous ? previous->neuron_levels.data() + j * cells : nullptr;
            json.text += encode_grid(before, frame.neuron_levels.data() + j * cells, cells, neuron_levels);
        }
        json.add("\"");
    } else {
        add_json_array(json, "histograms", frame.histograms, [&](std::uint32_t count) { json.add("%u", count); });
    }
    add_json_array(json, "scales", frame.scales, [&](double scale) { add_json_number(json, scale, "%.3g"); });
    add_json_array(json, "dead", frame.dead, [&](std::size_t j) { json.add("%zu", j); });
    json.add(",\"outgoing\":\"%s\"}", encode_weights(frame.outgoing).c_str());
}

inline std::string replay_data(const Replay_Input& input) {
    const Replay_View& view = input.view;
    const Replay_Record& record = input.record;
    Svg_Text json;
    // The heading is in the page's HTML already.
    json.add("{\"run\":%s,\"trainedScoreName\":%s", json_string(view.run).c_str(),
             json_string(view.trained_score_name).c_str());
    add_json_array(json, "widths", view.widths, [&](std::size_t width) { json.add("%zu", width); });
    add_json_strings(json, "classNames", view.class_names);
    add_json_strings(json, "featureNames", view.feature_names);
    const auto epochs = static_cast<unsigned long>(record.history.size());
    json.add(",\"epochs\":%lu,\"hiddenWidth\":%zu,\"shownNeurons\":%zu,\"digits\":\"%s\"", epochs, record.hidden_width,
             record.shown_neurons, number_digits);
    json.add(",\"map\":%s,\"gridCells\":%zu,\"neuronCells\":%zu,\"neuronLevels\":%zu,\"histogramBins\":%zu",
             view.map ? "true" : "false", grid_cells, neuron_cells, neuron_levels, histogram_bins);
    add_json_array(json, "colours", view.class_names, [&, c = std::size_t{0}](const std::string&) mutable {
        json.add("{\"strong\":\"%s\",\"light\":\"%s\"}", colours_of(c).strong, colours_of(c).light);
        ++c;
    });
    json.add(",\"lossColour\":\"%s\",\"accuracyColour\":\"%s\"", loss_colour, accuracy_colour);
    const std::vector<double> epoch_ticks = ticks_of(0.0, static_cast<double>(epochs));
    add_json_array(json, "epochTicks", epoch_ticks, [&](double tick) { json.add("%g", tick); });

    if (view.map) {
        const Plane& plane = view.plane;
        json.add(",\"plane\":[%.9g,%.9g,%.9g,%.9g]", plane.low_x, plane.high_x, plane.low_y, plane.high_y);
        add_json_array(json, "ticksX", ticks_of(plane.low_x, plane.high_x), [&](double tick) { json.add("%g", tick); });
        add_json_array(json, "ticksY", ticks_of(plane.low_y, plane.high_y), [&](double tick) { json.add("%g", tick); });
        const utils::Matrix<float>& X = *view.points;
        const utils::Matrix<long>& y = *view.classes;
        // Positions to a ten-thousandth of the plane: far finer than a point's dot.
        const double span_x = plane.high_x - plane.low_x, span_y = plane.high_y - plane.low_y;
        json.add(",\"points\":[");
        for (std::size_t i = 0; i < X.rows(); ++i) {
            const double u = (static_cast<double>(X(i, 0)) - plane.low_x) / span_x;
            const double v = (plane.high_y - static_cast<double>(X(i, 1))) / span_y;
            const bool held_out = i < view.held_out.size() && view.held_out[i];
            json.add("%s[%.4f,%.4f,%ld%s]", i > 0 ? "," : "", u, v, y(i, 0), held_out ? ",1" : "");
        }
        json.add("]");
    }

    std::vector<double> losses;
    for (const model::Score& score : record.history) losses.push_back(static_cast<double>(score.loss));
    const Vertical_Scale loss_axis = loss_scale(losses);
    json.add(",\"lossScale\":[%g,%g]", loss_axis.low, loss_axis.high);
    add_json_array(json, "losses", losses, [&](double loss) { add_json_number(json, loss); });
    add_json_array(json, "accuracies", record.history,
                   [&](const model::Score& score) { add_json_number(json, static_cast<double>(score.accuracy)); });
    add_json_array(json, "learningRates", record.learning_rates,
                   [&](float rate) { add_json_number(json, static_cast<double>(rate)); });
    add_json_array(json, "updateSizes", record.update_sizes, [&](const std::vector<double>& sizes) {
        json.add("[");
        for (std::size_t e = 0; e < sizes.size(); ++e) {
            if (e > 0) json.add(",");
            add_json_number(json, sizes[e], "%.3g");
        }
        json.add("]");
    });
    json.add(",\"trainedAccuracy\":");
    add_json_number(json, input.trained_score ? static_cast<double>(input.trained_score->accuracy) : std::nan(""));

    json.add(",\"frames\":[");
    const Recorded_Frame* previous = nullptr;
    for (std::size_t i = 0; i < record.frames.size(); ++i) {
        if (i > 0) json.add(",");
        add_json_frame(json, input, record.frames[i], previous, i + 1 == record.frames.size());
        previous = &record.frames[i];
    }
    json.add("]}");
    return json.text;
}

// The page's fixed parts around its data.
constexpr const char* page_head = R"page(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:">
<link rel="icon" href="data:,">
)page";

constexpr const char* page_body = R"page(</head>
<body>
<h1 id="heading">%HEADING%</h1>
<p class="lead" id="lead"></p>
<div class="controls">
<button id="play" type="button" autofocus>Play</button>
<input id="slider" type="range" min="0" max="0" step="1" value="0" aria-label="shown epoch">
<div id="status" aria-live="off"></div>
<div class="keys">Keys: space plays and pauses, the arrow keys step, Home and End jump.</div>
</div>
<div class="panels">
<figure id="map-panel">
<h2 id="map-title">Decision regions and the rows</h2>
<div class="plane-box"><div class="plane"><canvas id="regions"></canvas><svg id="points" aria-hidden="true"></svg></div><svg id="plane-axes" aria-hidden="true"></svg></div>
<ul class="legend" id="class-legend"></ul>
</figure>
<figure id="neuron-panel">
<h2 id="neuron-title">Hidden neurons</h2>
<p class="note" id="neuron-note"></p>
<div id="neurons" class="neurons"></div>
<p class="note" id="dead-line"></p>
<svg id="dead-chart" role="img" aria-label="dead neurons at each recorded epoch"></svg>
<div id="neuron-detail" class="detail">
<canvas id="neuron-large"></canvas>
<div class="detail-text"><p id="neuron-name"></p><svg id="neuron-weights" role="img" aria-label="outgoing weights"></svg></div>
</div>
</figure>
<figure id="chart-panel">
<h2>Training loss and accuracy</h2>
<svg id="chart" role="img" aria-label="training loss and accuracy of every epoch"></svg>
<ul class="legend" id="chart-legend"></ul>
<h2>Learning rate and update size</h2>
<svg id="rate-chart" role="img" aria-label="learning rate of every epoch"></svg>
<svg id="update-chart" role="img" aria-label="size of each layer's weight change at every epoch"></svg>
<ul class="legend" id="update-legend"></ul>
<p class="note" id="explanation"></p>
</figure>
</div>
)page";

}  // namespace detail

inline std::string draw_replay_page(const Replay_Input& input) {
    std::string page = detail::page_head;
    const std::string heading = detail::html_text(input.view.heading);
    page += "<meta name=\"description\" content=\"" + heading + "\">\n";
    page += "<title>" + detail::html_text(input.view.title) + "</title>\n";
    page += "<style>\n";
    page += assets::replay_style;
    page += "</style>\n";
    std::string body = detail::page_body;
    body.replace(body.find("%HEADING%"), 9, heading);
    page += body;
    page += "<script id=\"replay-data\" type=\"application/json\">";
    page += detail::replay_data(input);
    page += "</script>\n<script>\n";
    page += assets::replay_script;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace plot
