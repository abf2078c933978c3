// plot::draw_picture: the whole SVG text of the picture, two panels side by side.
//
//   left   the decision regions of the trained network over the plane, one light colour per
//          class, with the 300 training points on top in the strong colour of their class
//   right  the training loss and accuracy of every epoch, with the validation accuracy
//          after training as one marker
//
// The text depends only on its inputs: numbers are written with fixed precision through
// snprintf in the "C" locale (the program never changes the locale), with no date or name of
// the machine, so the same training run gives the same bytes.
#pragma once

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "containers/matrix.hpp"         // utils::Matrix
#include "tools/plot/decision_grid.hpp"  // grid_cells, plane_low, plane_high
#include "training_run.hpp"              // training::Score, training::classes, training::epochs

namespace plot {

// Okabe-Ito colours, told apart by people with the common colour-vision deficiencies; the
// light ones are 40 % of the strong ones and 60 % white, so a region matches its arm's points.
struct Class_Colours {
    const char* strong;  // the training points
    const char* light;   // the decision regions
};
constexpr Class_Colours class_colours[] = {
    {"#0072B2", "#99C7E0"},  // blue
    {"#E69F00", "#F5D999"},  // orange
    {"#009E73", "#99D8C7"},  // bluish green
};
static_assert(sizeof(class_colours) / sizeof(class_colours[0]) == training::classes, "one colour pair per class");
constexpr const char* loss_colour = "#000000";
constexpr const char* accuracy_colour = "#D55E00";  // vermillion, apart from the class colours

// How a title names the run's seed.
inline std::string seed_description(std::optional<std::uint32_t> seed) {
    return seed ? "seed " + std::to_string(*seed) : std::string("seed from the random device");
}

// What the picture shows.
struct Picture_Input {
    const utils::Matrix<float>& X;                // the training points, (samples, 2)
    const utils::Matrix<long>& y;                 // their classes, (samples, 1)
    const std::vector<long>& cell_classes;        // grid_cells^2 classes in cell order
    const std::vector<training::Score>& history;  // one score per epoch, before its update
    training::Score validation;
    std::optional<std::uint32_t> seed;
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

inline double map_x(double x) { return map_left + (x - plane_low) / (plane_high - plane_low) * map_size; }
inline double map_y(double y) { return map_top + (plane_high - y) / (plane_high - plane_low) * map_size; }

inline double chart_x(double epoch) { return chart_left + epoch / static_cast<double>(training::epochs) * chart_width; }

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
inline void draw_regions(Svg_Text& svg, const std::vector<long>& cell_classes) {
    std::vector<Svg_Text> runs_of_class(training::classes);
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
    for (std::size_t c = 0; c < training::classes; ++c) {
        svg.add("<g fill=\"%s\">\n%s</g>\n", class_colours[c].light, runs_of_class[c].text.c_str());
    }
    svg.add("</g>\n");
}

inline void draw_points(Svg_Text& svg, const utils::Matrix<float>& X, const utils::Matrix<long>& y) {
    svg.add("<g id=\"points\" stroke=\"#000000\" stroke-width=\"0.6\">\n");
    for (std::size_t i = 0; i < X.rows(); ++i) {
        const char* colour = class_colours[static_cast<std::size_t>(y(i, 0))].strong;
        svg.add("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\"/>\n", map_x(static_cast<double>(X(i, 0))),
                map_y(static_cast<double>(X(i, 1))), point_radius, colour);
    }
    svg.add("</g>\n");
}

inline void draw_frame(Svg_Text& svg, double left, double top, double width, double height) {
    svg.add("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"none\" stroke=\"#000000\"/>\n",
            left, top, width, height);
}

// The frame, ticks and labels of the plane, and the class legend below it.
inline void draw_map_axes(Svg_Text& svg) {
    draw_frame(svg, map_left, map_top, map_size, map_size);
    const double bottom = map_top + map_size;
    for (const double value : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
        svg.add("<path d=\"M%.2f %.2fv5M%.2f %.2fh-5\" stroke=\"#000000\"/>\n", map_x(value), bottom, map_left,
                map_y(value));
        svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%g</text>\n", map_x(value), bottom + 19, value);
        svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%g</text>\n", map_left - 8, map_y(value) + 4, value);
    }
    svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">x</text>\n", map_x(0.0), bottom + 36);
    svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">y</text>\n", map_left - 42, map_y(0.0) + 4);

    const double legend_y = bottom + 62;
    for (std::size_t c = 0; c < training::classes; ++c) {
        const double x = map_left + 20 + 120 * static_cast<double>(c);
        svg.add("<rect x=\"%.2f\" y=\"%.2f\" width=\"16\" height=\"16\" fill=\"%s\" stroke=\"#000000\" "
                "stroke-width=\"0.6\"/>\n",
                x, legend_y - 12, class_colours[c].light);
        svg.add("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" fill=\"%s\" stroke=\"#000000\" stroke-width=\"0.6\"/>\n",
                x + 8, legend_y - 4, point_radius, class_colours[c].strong);
        svg.add("<text x=\"%.2f\" y=\"%.2f\">class %zu</text>\n", x + 24, legend_y + 1, c);
    }
}

// One curve over the epochs as a path; a value the scale cannot show leaves a gap.
inline void draw_curve(Svg_Text& svg, const char* id, const std::vector<double>& values, const Vertical_Scale& scale,
                       const char* colour, const char* dashes) {
    svg.add("<path id=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\"%s d=\"", id, colour, dashes);
    bool drawing = false;
    for (std::size_t epoch = 0; epoch < values.size(); ++epoch) {
        if (!scale.shows(values[epoch])) {
            drawing = false;
            continue;
        }
        svg.add("%s%.2f %.2f", drawing ? "L" : "M", chart_x(static_cast<double>(epoch)), scale.y(values[epoch]));
        drawing = true;
    }
    svg.add("\"/>\n");
}

inline void draw_training_chart(Svg_Text& svg, const std::vector<training::Score>& history,
                                const training::Score& validation) {
    std::vector<double> losses;
    std::vector<double> accuracies;
    for (const training::Score& score : history) {
        losses.push_back(static_cast<double>(score.loss));
        accuracies.push_back(static_cast<double>(score.accuracy));
    }
    const Vertical_Scale loss_axis = loss_scale(losses);
    const Vertical_Scale accuracy_axis{false, 0.0, 1.0};
    const double bottom = chart_top + chart_height;
    const double right = chart_left + chart_width;

    // Grid lines and ticks: loss on the left at 1, 2 and 5 times each power of ten, accuracy on
    // the right, epochs below.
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
    for (int k = 0; k <= 5; ++k) {
        const double y = accuracy_axis.y(k * 0.2);
        svg.add("<path d=\"M%.2f %.2fh5\" stroke=\"%s\"/>\n", right, y, accuracy_colour);
        svg.add("<text x=\"%.2f\" y=\"%.2f\" fill=\"%s\">%g</text>\n", right + 8, y + 4, accuracy_colour, k * 0.2);
    }
    for (unsigned long epoch = 0; epoch <= training::epochs; epoch += 200) {
        const double x = chart_x(static_cast<double>(epoch));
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

    draw_curve(svg, "loss-curve", losses, loss_axis, loss_colour, "");
    draw_curve(svg, "accuracy-curve", accuracies, accuracy_axis, accuracy_colour, " stroke-dasharray=\"6 3\"");
    const double marker_x = chart_x(static_cast<double>(training::epochs));
    const double marker_y = accuracy_axis.y(static_cast<double>(validation.accuracy));
    const char* diamond =
        "<path d=\"M%.2f %.2fl6 6l-6 6l-6 -6z\" fill=\"#FFFFFF\" stroke=\"%s\" stroke-width=\"1.5\"/>\n";
    svg.add(diamond, marker_x, marker_y - 6, accuracy_colour);

    // The legend, in two rows below the chart.
    const double row1 = bottom + 62;
    const double row2 = row1 + 22;
    svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", chart_left + 20, row1 - 4, loss_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">training loss</text>\n", chart_left + 56, row1 + 1);
    svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\" stroke-dasharray=\"6 3\"/>\n",
            chart_left + 190, row1 - 4, accuracy_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">training accuracy</text>\n", chart_left + 226, row1 + 1);
    svg.add(diamond, chart_left + 34, row2 - 10, accuracy_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">validation accuracy after training: %.3f (training: %.3f)</text>\n",
            chart_left + 56, row2 + 1, static_cast<double>(validation.accuracy),
            history.empty() ? 0.0 : static_cast<double>(history.back().accuracy));
}

}  // namespace detail

inline std::string draw_picture(const Picture_Input& input) {
    detail::Svg_Text svg;
    svg.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    svg.add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
            "font-family=\"sans-serif\" font-size=\"13\">\n",
            canvas_width, canvas_height, canvas_width, canvas_height);
    const std::string seed_text = seed_description(input.seed);
    svg.add("<title>What the spiral network learned (%s)</title>\n", seed_text.c_str());
    svg.add("<rect width=\"100%%\" height=\"100%%\" fill=\"#FFFFFF\"/>\n");
    svg.add("<text x=\"%.2f\" y=\"32\" font-size=\"17\">What the 2-64-3 network learned from the three-arm spiral "
            "(%s)</text>\n",
            map_left, seed_text.c_str());
    svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">Decision regions and the %zu training points</text>\n",
            map_left, map_top - 12, input.X.rows());
    svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">Training loss and accuracy, epochs 0 to %lu</text>\n",
            chart_left, chart_top - 12, training::epochs);

    detail::draw_regions(svg, input.cell_classes);
    detail::draw_points(svg, input.X, input.y);
    detail::draw_map_axes(svg);
    detail::draw_training_chart(svg, input.history, input.validation);
    svg.add("</svg>\n");
    return svg.text;
}

}  // namespace plot
