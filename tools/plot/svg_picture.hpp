// plot::draw_picture: the whole SVG text of the picture, two panels side by side.
//
//   left   the decision regions of the trained network over the plane, one light colour per
//          class, with the training points on top in the strong colour of their class
//   right  the training loss and accuracy of every epoch, with the validation accuracy
//          after training as one marker; for a fit that early stopping ended, also the
//          held-out loss and accuracy of every epoch, and the epoch kept marked by a line
//
// Its scales and words come with a Picture_View: spiral_view() for the training run, another
// for a fit of the command line (whose table may have other than two features: then the left
// panel says so instead of drawing a map).
//
// The text depends only on its inputs: numbers are written with fixed precision through
// snprintf in the "C" locale (the program never changes the locale), with no date or name of
// the machine, so the same training run gives the same bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "containers/matrix.hpp"         // utils::Matrix
#include "tools/plot/decision_grid.hpp"  // grid_cells, Plane, spiral_plane
#include "training_run.hpp"              // training::Score, training::classes, training::epochs

namespace plot {

// Okabe-Ito colours, told apart by people with the common colour-vision deficiencies; the
// light ones are 40 % of the strong ones and 60 % white, so a region matches its arm's points.
struct Class_Colours {
    const char* strong;  // the training points
    const char* light;   // the decision regions
};
// Tables of more classes than colours reuse them in turn.
constexpr Class_Colours class_colours[] = {
    {"#0072B2", "#99C7E0"},  // blue
    {"#E69F00", "#F5D999"},  // orange
    {"#009E73", "#99D8C7"},  // bluish green
    {"#56B4E9", "#BBE1F6"},  // sky blue
    {"#CC79A7", "#EBC9DC"},  // reddish purple
    {"#F0E442", "#F9F4B3"},  // yellow
};
constexpr std::size_t colour_count = sizeof(class_colours) / sizeof(class_colours[0]);
static_assert(colour_count >= training::classes, "a colour pair per class of the spiral");
inline const Class_Colours& colours_of(std::size_t c) { return class_colours[c % colour_count]; }
constexpr const char* loss_colour = "#000000";
constexpr const char* accuracy_colour = "#D55E00";  // vermillion, apart from the class colours
constexpr const char* validation_colour = "#0072B2";  // blue: the held-out curves
constexpr const char* kept_colour = "#009E73";        // bluish green: the line of the epoch kept

// How a title names the run's seed.
inline std::string seed_description(std::optional<std::uint32_t> seed) {
    return seed ? "seed " + std::to_string(*seed) : std::string("seed from the random device");
}

// "Nice" ticks of a range: the multiples of 1, 2 or 5 times a power of ten that give at most
// six ticks inside [low, high].
inline std::vector<double> ticks_of(double low, double high) {
    const double range = high - low;
    if (!(range > 0.0) || !std::isfinite(range)) return {low};
    double step = std::pow(10.0, std::floor(std::log10(range / 4.0)));
    for (const double multiple : {1.0, 2.0, 5.0, 10.0}) {
        if (range / (step * multiple) <= 6.0) {
            step *= multiple;
            break;
        }
    }
    std::vector<double> ticks;
    for (double k = std::ceil(low / step); k * step <= high; k += 1.0) ticks.push_back(k * step);
    return ticks;
}

// The picture's scales and words.
struct Picture_View {
    std::string title;                     // of the document
    std::string heading;                   // the line above both panels
    bool map = true;                       // false: no regions (the table has other than two features)
    Plane plane = spiral_plane;            // what the map shows
    std::vector<double> ticks_x{-1.0, -0.5, 0.0, 0.5, 1.0};
    std::vector<double> ticks_y{-1.0, -0.5, 0.0, 0.5, 1.0};
    std::string x_name = "x";
    std::string y_name = "y";
    std::vector<std::string> class_names;  // the legend says "class NAME"
    unsigned long last_epoch = training::epochs;
};

// The training run's picture.
inline Picture_View spiral_view(std::optional<std::uint32_t> seed) {
    Picture_View view;
    view.title = "What the spiral network learned (" + seed_description(seed) + ")";
    view.heading = "What the 2-64-3 network learned from the three-arm spiral (" + seed_description(seed) + ")";
    for (std::size_t c = 0; c < training::classes; ++c) view.class_names.push_back(std::to_string(c));
    return view;
}

// What the picture shows.
struct Picture_Input {
    const utils::Matrix<float>& X;                // the training points, (samples, 2)
    const utils::Matrix<long>& y;                 // their classes, (samples, 1)
    const std::vector<long>& cell_classes;        // grid_cells^2 classes in cell order
    const std::vector<training::Score>& history;  // one score per epoch, before its update
    std::optional<training::Score> validation;    // after training, when a part was held out (of the epoch kept)
    Picture_View view;
    std::vector<training::Score> validation_history = {};   // each epoch's held-out score, for early stopping; or none
    std::optional<unsigned long> best_epoch = std::nullopt;  // the epoch early stopping kept
};

// Where things go, in the picture's pixels.
constexpr double canvas_width = 1060;
constexpr double canvas_height = 630;
constexpr double map_left = 60;  // the square of the plane
constexpr double map_top = 80;
constexpr double map_size = 460;
constexpr double chart_left = 620;  // the training curves
constexpr double chart_top = 80;
constexpr double chart_width = 380;
constexpr double chart_height = 460;
constexpr double point_radius = 3.2;

namespace detail {

// SVG text built piece by piece with printf formats.
class Svg_Text {
public:
    std::string text;

    [[gnu::format(printf, 2, 3)]] void add(const char* format, ...) {
        std::va_list arguments;
        va_start(arguments, format);
        std::va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        const std::size_t start = text.size();
        text.resize(start + static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[start], static_cast<std::size_t>(length) + 1, format, arguments);
        va_end(arguments);
        text.resize(start + static_cast<std::size_t>(length));
    }
};

// Text for an SVG text node: &, < and > escaped.
inline std::string xml_text(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '&') {
            escaped += "&amp;";
        } else if (c == '<') {
            escaped += "&lt;";
        } else if (c == '>') {
            escaped += "&gt;";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

inline double map_x(const Plane& plane, double x) {
    return map_left + (x - plane.low_x) / (plane.high_x - plane.low_x) * map_size;
}
inline double map_y(const Plane& plane, double y) {
    return map_top + (plane.high_y - y) / (plane.high_y - plane.low_y) * map_size;
}

inline double chart_x(const Picture_View& view, double epoch) {
    return chart_left + epoch / static_cast<double>(view.last_epoch == 0 ? 1 : view.last_epoch) * chart_width;
}

// The chart's vertical axis for one quantity: linear for the accuracy, logarithmic for the
// loss, which falls by more than a decade in the first epochs and then creeps.
struct Vertical_Scale {
    bool logarithmic;
    double low;   // at the bottom of the chart
    double high;  // at the top

    double position(double value) const { return logarithmic ? std::log10(value) : value; }
    bool shows(double value) const { return std::isfinite(value) && (!logarithmic || value > 0.0); }
    double y(double value) const {
        return chart_top + (position(high) - position(value)) / (position(high) - position(low)) * chart_height;
    }
};

// The whole decades that hold every loss that can be drawn: from 10^floor(log10 smallest) to
// 10^ceil(log10 largest), at least one decade.
inline Vertical_Scale loss_scale(const std::vector<double>& losses) {
    double smallest = HUGE_VAL;
    double largest = 0.0;
    for (const double loss : losses) {
        if (!std::isfinite(loss) || loss <= 0.0) continue;
        if (loss < smallest) smallest = loss;
        if (loss > largest) largest = loss;
    }
    if (largest == 0.0) smallest = largest = 1.0;  // nothing to draw: the decade 1 to 10
    const double low = std::pow(10.0, std::floor(std::log10(smallest)));
    double high = std::pow(10.0, std::ceil(std::log10(largest)));
    if (high <= low) high = low * 10.0;
    return {true, low, high};
}

// The decision regions: each row's runs of equal cells become one rectangle, in cell units
// (a cell is 1 x 1, the square is grid_cells wide), grouped by class under that class's fill.
inline void draw_regions(Svg_Text& svg, const std::vector<long>& cell_classes, std::size_t classes) {
    std::vector<Svg_Text> runs_of_class(classes);
    for (std::size_t row = 0; row < grid_cells; ++row) {
        std::size_t run_start = 0;
        for (std::size_t column = 1; column <= grid_cells; ++column) {
            const long run_class = cell_classes[row * grid_cells + run_start];
            if (column < grid_cells && cell_classes[row * grid_cells + column] == run_class) continue;
            runs_of_class[static_cast<std::size_t>(run_class)].add(
                "<rect x=\"%zu\" y=\"%zu\" width=\"%zu\" height=\"1\"/>\n", run_start, row, column - run_start);
            run_start = column;
        }
    }
    // crispEdges keeps the renderer from blending the shared edges of neighbouring rows.
    svg.add("<g id=\"regions\" transform=\"translate(%.2f %.2f) scale(%.4f)\" shape-rendering=\"crispEdges\">\n",
            map_left, map_top, map_size / static_cast<double>(grid_cells));
    for (std::size_t c = 0; c < classes; ++c) {
        svg.add("<g fill=\"%s\">\n%s</g>\n", colours_of(c).light, runs_of_class[c].text.c_str());
    }
    svg.add("</g>\n");
}

inline void draw_points(Svg_Text& svg, const Plane& plane, const utils::Matrix<float>& X, const utils::Matrix<long>& y) {
    svg.add("<g id=\"points\" stroke=\"#000000\" stroke-width=\"0.6\">\n");
    for (std::size_t i = 0; i < X.rows(); ++i) {
        const char* colour = colours_of(static_cast<std::size_t>(y(i, 0))).strong;
        svg.add("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\"/>\n", map_x(plane, static_cast<double>(X(i, 0))),
                map_y(plane, static_cast<double>(X(i, 1))), point_radius, colour);
    }
    svg.add("</g>\n");
}

inline void draw_frame(Svg_Text& svg, double left, double top, double width, double height) {
    svg.add("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#000000\"/>\n",
            left, top, width, height);
}

// The frame, ticks and labels of the plane, and the class legend below it (four classes to a
// row).
inline void draw_map_axes(Svg_Text& svg, const Picture_View& view) {
    draw_frame(svg, map_left, map_top, map_size, map_size);
    const double bottom = map_top + map_size;
    const Plane& plane = view.plane;
    // The i-th tick of each axis: one path for both where both have one.
    for (std::size_t i = 0; i < std::max(view.ticks_x.size(), view.ticks_y.size()); ++i) {
        const bool has_x = i < view.ticks_x.size(), has_y = i < view.ticks_y.size();
        const double x = has_x ? map_x(plane, view.ticks_x[i]) : 0.0;
        const double y = has_y ? map_y(plane, view.ticks_y[i]) : 0.0;
        if (has_x && has_y) {
            svg.add("<path d=\"M%.2f %.2fv5M%.2f %.2fh-5\" stroke=\"#000000\"/>\n", x, bottom, map_left, y);
        } else if (has_x) {
            svg.add("<path d=\"M%.2f %.2fv5\" stroke=\"#000000\"/>\n", x, bottom);
        } else {
            svg.add("<path d=\"M%.2f %.2fh-5\" stroke=\"#000000\"/>\n", map_left, y);
        }
        if (has_x) svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%g</text>\n", x, bottom + 19, view.ticks_x[i]);
        if (has_y) svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%g</text>\n", map_left - 8, y + 4, view.ticks_y[i]);
    }
    const double middle_x = (plane.low_x + plane.high_x) / 2, middle_y = (plane.low_y + plane.high_y) / 2;
    svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n", map_x(plane, middle_x), bottom + 36,
            xml_text(view.x_name).c_str());
    // A name of a letter or two stands upright beside the axis; a longer one runs along it.
    if (view.y_name.size() <= 2) {
        svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text>\n", map_left - 42,
                map_y(plane, middle_y) + 4, xml_text(view.y_name).c_str());
    } else {
        svg.add("<text transform=\"translate(%.2f %.2f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n", map_left - 42,
                map_y(plane, middle_y), xml_text(view.y_name).c_str());
    }

    for (std::size_t c = 0; c < view.class_names.size(); ++c) {
        const double x = map_left + 20 + 120 * static_cast<double>(c % 4);
        const double legend_y = bottom + 62 + 22 * static_cast<double>(c / 4);
        svg.add("<rect x=\"%.2f\" y=\"%.2f\" width=\"16\" height=\"16\" fill=\"%s\" stroke=\"#000000\" "
                "stroke-width=\"0.6\"/>\n",
                x, legend_y - 12, colours_of(c).light);
        svg.add("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\" stroke=\"#000000\" stroke-width=\"0.6\"/>\n",
                x + 8, legend_y - 4, point_radius, colours_of(c).strong);
        svg.add("<text x=\"%.2f\" y=\"%.2f\">class %s</text>\n", x + 24, legend_y + 1, xml_text(view.class_names[c]).c_str());
    }
}

// The chart's grid lines and the loss ticks on its left, at 1, 2 and 5 times each power of ten.
inline void draw_loss_grid(Svg_Text& svg, const Vertical_Scale& loss_axis) {
    const double right = chart_left + chart_width;
    const double loss_limit = loss_axis.high * 1.001;  // the top tick despite rounding of the decades
    for (double decade = loss_axis.low; decade <= loss_limit; decade *= 10.0) {
        for (const double multiple : {1.0, 2.0, 5.0}) {
            const double value = decade * multiple;
            if (value > loss_limit) break;
            const double y = loss_axis.y(value);
            svg.add("<path d=\"M%.2f %.2fH%.2f\" stroke=\"#DDDDDD\"/>\n", chart_left, y, right);
            svg.add("<path d=\"M%.2f %.2fh-5\" stroke=\"#000000\"/>\n", chart_left, y);
            svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%g</text>\n", chart_left - 8, y + 4, value);
        }
    }
}

// One curve over the epochs as a path; a value the scale cannot show leaves a gap.
inline void draw_curve(Svg_Text& svg, const Picture_View& view, const char* id, const std::vector<double>& values,
                       const Vertical_Scale& scale, const char* colour, const char* dashes) {
    svg.add("<path id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"%s d=\"", id, colour, dashes);
    bool drawing = false;
    for (std::size_t epoch = 0; epoch < values.size(); ++epoch) {
        if (!scale.shows(values[epoch])) {
            drawing = false;
            continue;
        }
        svg.add("%s%.2f %.2f", drawing ? "L" : "M", chart_x(view, static_cast<double>(epoch)), scale.y(values[epoch]));
        drawing = true;
    }
    svg.add("\"/>\n");
}

// The epoch early stopping kept: a line across the chart, named at its top.
inline void draw_kept_epoch(Svg_Text& svg, const Picture_View& view, unsigned long epoch) {
    const double x = chart_x(view, static_cast<double>(epoch));
    svg.add("<path id=\"kept-epoch\" d=\"M%.2f %.2fV%.2f\" stroke=\"%s\" stroke-width=\"1.5\" "
            "stroke-dasharray=\"2 2\"/>\n",
            x, chart_top, chart_top + chart_height, kept_colour);
    const bool right_half = x > chart_left + chart_width / 2;
    svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"%s\" fill=\"%s\">kept: epoch %lu</text>\n",
            right_half ? x - 4 : x + 4, chart_top + 16, right_half ? "end" : "start", kept_colour, epoch);
}


inline void draw_training_chart(Svg_Text& svg, const Picture_View& view, const std::vector<training::Score>& history,
                                const std::optional<training::Score>& validation,
                                const std::vector<training::Score>& validation_history,
                                const std::optional<unsigned long>& best_epoch) {
    std::vector<double> losses;
    std::vector<double> accuracies;
    for (const training::Score& score : history) {
        losses.push_back(static_cast<double>(score.loss));
        accuracies.push_back(static_cast<double>(score.accuracy));
    }
    std::vector<double> validation_losses;
    std::vector<double> validation_accuracies;
    for (const training::Score& score : validation_history) {
        validation_losses.push_back(static_cast<double>(score.loss));
        validation_accuracies.push_back(static_cast<double>(score.accuracy));
    }
    std::vector<double> every_loss = losses;
    every_loss.insert(every_loss.end(), validation_losses.begin(), validation_losses.end());
    const Vertical_Scale loss_axis = loss_scale(every_loss);
    const Vertical_Scale accuracy_axis{false, 0.0, 1.0};
    const double bottom = chart_top + chart_height;
    const double right = chart_left + chart_width;

    // Grid lines and ticks: loss on the left, accuracy on the right, epochs below.
    draw_loss_grid(svg, loss_axis);
    for (int k = 0; k <= 5; ++k) {
        const double y = accuracy_axis.y(k * 0.2);
        svg.add("<path d=\"M%.2f %.2fh5\" stroke=\"%s\"/>\n", right, y, accuracy_colour);
        svg.add("<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\">%g</text>\n", right + 8, y + 4, accuracy_colour, k * 0.2);
    }
    const std::vector<double> epoch_ticks = ticks_of(0.0, static_cast<double>(view.last_epoch));
    // Epochs are whole: a run of a few epochs gets ticks of fractional steps, drawn at every epoch.
    const double tick_step = epoch_ticks.size() > 1 ? epoch_ticks[1] - epoch_ticks[0] : 1.0;
    const auto epoch_step = static_cast<unsigned long>(std::max(1.0, std::round(tick_step)));
    for (unsigned long epoch = 0; epoch <= view.last_epoch; epoch += epoch_step) {
        const double x = chart_x(view, static_cast<double>(epoch));
        svg.add("<path d=\"M%.2f %.2fv5\" stroke=\"#000000\"/>\n", x, bottom);
        svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%lu</text>\n", x, bottom + 19, epoch);
    }
    draw_frame(svg, chart_left, chart_top, chart_width, chart_height);
    svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">epoch</text>\n", chart_left + chart_width / 2,
            bottom + 36);
    svg.add("<text transform=\"translate(%.2f %.2f) rotate(-90)\" text-anchor=\"middle\">loss (mean "
            "cross-entropy, log scale)</text>\n",
            chart_left - 44, chart_top + chart_height / 2);
    svg.add("<text transform=\"translate(%.2f %.2f) rotate(90)\" text-anchor=\"middle\" fill=\"%s\">accuracy</text>\n",
            right + 40, chart_top + chart_height / 2, accuracy_colour);

    draw_curve(svg, view, "loss-curve", losses, loss_axis, loss_colour, "");
    draw_curve(svg, view, "accuracy-curve", accuracies, accuracy_axis, accuracy_colour, " stroke-dasharray=\"6 3\"");
    const bool held_out_curves = !validation_history.empty();
    if (held_out_curves) {
        draw_curve(svg, view, "validation-loss-curve", validation_losses, loss_axis, validation_colour, "");
        draw_curve(svg, view, "validation-accuracy-curve", validation_accuracies, accuracy_axis, validation_colour,
                   " stroke-dasharray=\"6 3\"");
    }
    if (best_epoch) draw_kept_epoch(svg, view, *best_epoch);
    const char* diamond =
        "<path d=\"M%.2f %.2fl6 6l-6 6l-6 -6z\" fill=\"#FFFFFF\" stroke=\"%s\" stroke-width=\"1.5\"/>\n";
    const unsigned long marked_epoch = best_epoch ? *best_epoch : view.last_epoch;
    if (validation) {
        const double marker_x = chart_x(view, static_cast<double>(marked_epoch));
        svg.add(diamond, marker_x, accuracy_axis.y(static_cast<double>(validation->accuracy)) - 6, accuracy_colour);
    }

    // The legend, in two rows below the chart.
    const double row1 = bottom + 62;
    const double row2 = row1 + 22;
    svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", chart_left + 20, row1 - 4, loss_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">training loss</text>\n", chart_left + 56, row1 + 1);
    svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>\n",
            chart_left + 190, row1 - 4, accuracy_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">training accuracy</text>\n", chart_left + 226, row1 + 1);
    if (held_out_curves) {
        // The marker of the kept epoch's held-out accuracy lies on its curve; the line names the epoch.
        svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", chart_left + 20, row2 - 4,
                validation_colour);
        svg.add("<text x=\"%.2f\" y=\"%.2f\">held-out loss</text>\n", chart_left + 56, row2 + 1);
        svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>\n",
                chart_left + 190, row2 - 4, validation_colour);
        svg.add("<text x=\"%.2f\" y=\"%.2f\">held-out accuracy</text>\n", chart_left + 226, row2 + 1);
        return;
    }
    if (!validation) return;
    svg.add(diamond, chart_left + 34, row2 - 10, accuracy_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">validation accuracy after training: %.3f (training: %.3f)</text>\n",
            chart_left + 56, row2 + 1, static_cast<double>(validation->accuracy),
            history.empty() ? 0.0 : static_cast<double>(history.back().accuracy));
}

}  // namespace detail

inline std::string draw_picture(const Picture_Input& input) {
    const Picture_View& view = input.view;
    detail::Svg_Text svg;
    svg.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    svg.add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
            "font-family=\"sans-serif\" font-size=\"13\">\n",
            canvas_width, canvas_height, canvas_width, canvas_height);
    svg.add("<title>%s</title>\n", detail::xml_text(view.title).c_str());
    svg.add("<rect width=\"100%%\" height=\"100%%\" fill=\"#FFFFFF\"/>\n");
    svg.add("<text x=\"%.2f\" y=\"32\" font-size=\"17\">%s</text>\n", map_left, detail::xml_text(view.heading).c_str());
    if (view.map) {
        svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">Decision regions and the %zu training points</text>\n",
                map_left, map_top - 12, input.X.rows());
    }
    svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">Training loss and accuracy, epochs 0 to %lu</text>\n",
            chart_left, chart_top - 12, view.last_epoch);

    if (view.map) {
        detail::draw_regions(svg, input.cell_classes, view.class_names.size());
        detail::draw_points(svg, view.plane, input.X, input.y);
        detail::draw_map_axes(svg, view);
    } else {
        svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">Decision regions are drawn for tables of two "
                "features.</text>\n",
                map_left, map_top + map_size / 2);
    }
    detail::draw_training_chart(svg, view, input.history, input.validation, input.validation_history, input.best_epoch);
    svg.add("</svg>\n");
    return svg.text;
}

}  // namespace plot
