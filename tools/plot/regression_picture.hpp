// plot::draw_regression_picture: the SVG picture of a regressor's fit, two panels side by side.
//
//   left   for one feature and one target, the table's rows as points and the fitted curve
//          over the feature's range; otherwise a line that says so
//   right  the training loss of every epoch (log scale) and the validation loss after training
//          as one marker; for a fit that early stopping ended, also the held-out loss of every
//          epoch, and the epoch kept marked by a line
//
// It takes its frames, ticks and text from the classifier's picture (svg_picture.hpp), and, like
// it, depends on its inputs alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "containers/matrix.hpp"        // utils::Matrix
#include "model/regressor.hpp"          // model::Regression_Score
#include "tools/plot/svg_picture.hpp"   // Picture_View, ticks_of, the picture's layout and SVG helpers

namespace plot {

struct Regression_View {
    std::string title;         // of the document and the line above both panels
    std::string x_name = "x";  // the feature and the target, for one of each
    std::string y_name = "y";
};

struct Regression_Input {
    utils::Matrix<float> X;  // (rows, 1) the feature of the training rows, or empty: no curve panel
    utils::Matrix<float> y;  // (rows, 1) their target
    std::vector<model::Regression_Score> history;
    std::optional<model::Regression_Score> validation;  // of the epoch kept
    Regression_View view;
    std::vector<model::Regression_Score> validation_history = {};  // each epoch's held-out score, for early stopping
    std::optional<unsigned long> best_epoch = std::nullopt;         // the epoch early stopping kept
};

namespace detail {

constexpr std::size_t curve_samples = 200;

// The points and the fitted curve, predicted at curve_samples places across the plane.
inline void draw_fitted_curve(Svg_Text& svg, const Regression_Input& input,
                              const std::function<utils::Matrix<float>(const utils::Matrix<float>&)>& predict) {
    const utils::Matrix<float>& X = input.X;
    const utils::Matrix<float>& y = input.y;
    float low_x = X(0, 0), high_x = low_x;
    for (std::size_t r = 0; r < X.rows(); ++r) {
        low_x = std::min(low_x, X(r, 0));
        high_x = std::max(high_x, X(r, 0));
    }
    utils::Matrix<float> places(curve_samples, 1, 0.0f);
    for (std::size_t i = 0; i < curve_samples; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(curve_samples - 1);
        places(i, 0) = static_cast<float>(static_cast<double>(low_x) + t * static_cast<double>(high_x - low_x));
    }
    const utils::Matrix<float> fitted = predict(places);
    // The plane around the points and the finite points of the curve.
    utils::Matrix<float> shown(X.rows() + curve_samples, 2, 0.0f);
    std::size_t count = 0;
    for (std::size_t r = 0; r < X.rows(); ++r, ++count) {
        shown(count, 0) = X(r, 0);
        shown(count, 1) = y(r, 0);
    }
    for (std::size_t i = 0; i < curve_samples; ++i) {
        if (!std::isfinite(fitted(i, 0))) continue;
        shown(count, 0) = places(i, 0);
        shown(count, 1) = fitted(i, 0);
        ++count;
    }
    shown.n_rows = count;
    shown.data.resize(count * 2);
    Picture_View view;
    view.plane = plane_around(shown);
    view.ticks_x = ticks_of(view.plane.low_x, view.plane.high_x);
    view.ticks_y = ticks_of(view.plane.low_y, view.plane.high_y);
    view.x_name = input.view.x_name;
    view.y_name = input.view.y_name;

    svg.add("<g id=\"points\" fill=\"%s\" fill-opacity=\"0.55\">\n", colours_of(0).strong);
    for (std::size_t r = 0; r < X.rows(); ++r) {
        svg.add("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\"/>\n", map_x(view.plane, static_cast<double>(X(r, 0))),
                map_y(view.plane, static_cast<double>(y(r, 0))), point_radius);
    }
    svg.add("</g>\n");
    svg.add("<path id=\"fitted-curve\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\" d=\"", accuracy_colour);
    bool drawing = false;
    for (std::size_t i = 0; i < curve_samples; ++i) {
        const auto value = static_cast<double>(fitted(i, 0));
        if (!std::isfinite(value)) {
            drawing = false;
            continue;
        }
        svg.add("%s%.2f %.2f", drawing ? "L" : "M", map_x(view.plane, static_cast<double>(places(i, 0))),
                map_y(view.plane, value));
        drawing = true;
    }
    svg.add("\"/>\n");
    draw_map_axes(svg, view);
}

inline void draw_loss_chart(Svg_Text& svg, const Regression_Input& input) {
    Picture_View view;
    view.last_epoch = input.history.empty() ? 0 : input.history.size() - 1;
    std::vector<double> losses;
    for (const model::Regression_Score& score : input.history) losses.push_back(static_cast<double>(score.loss));
    std::vector<double> validation_losses;
    for (const model::Regression_Score& score : input.validation_history) {
        validation_losses.push_back(static_cast<double>(score.loss));
    }
    std::vector<double> every_loss = losses;
    every_loss.insert(every_loss.end(), validation_losses.begin(), validation_losses.end());
    if (input.validation) every_loss.push_back(static_cast<double>(input.validation->loss));
    const Vertical_Scale loss_axis = loss_scale(every_loss);
    const double bottom = chart_top + chart_height;
    draw_loss_grid(svg, loss_axis);
    for (const double epoch : ticks_of(0.0, static_cast<double>(view.last_epoch))) {
        const double x = chart_x(view, epoch);
        svg.add("<path d=\"M%.2f %.2fv5\" stroke=\"#000000\"/>\n", x, bottom);
        svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%g</text>\n", x, bottom + 19, epoch);
    }
    draw_frame(svg, chart_left, chart_top, chart_width, chart_height);
    svg.add("<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">epoch</text>\n", chart_left + chart_width / 2, bottom + 36);
    svg.add("<text transform=\"translate(%.2f %.2f) rotate(-90)\" text-anchor=\"middle\">loss (mean squared error, "
            "log scale)</text>\n",
            chart_left - 58, chart_top + chart_height / 2);
    draw_curve(svg, view, "loss-curve", losses, loss_axis, loss_colour, "");
    if (!validation_losses.empty()) {
        draw_curve(svg, view, "validation-loss-curve", validation_losses, loss_axis, validation_colour, "");
    }
    if (input.best_epoch) draw_kept_epoch(svg, view, *input.best_epoch);

    const double row1 = bottom + 62;
    const double row2 = row1 + 22;
    svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", chart_left + 20, row1 - 4, loss_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">training loss</text>\n", chart_left + 56, row1 + 1);
    if (!validation_losses.empty()) {  // beside the training loss
        svg.add("<path d=\"M%.2f %.2fh28\" stroke=\"%s\" stroke-width=\"1.5\"/>\n", chart_left + 190, row1 - 4,
                validation_colour);
        svg.add("<text x=\"%.2f\" y=\"%.2f\">held-out loss</text>\n", chart_left + 226, row1 + 1);
    }
    if (!input.validation || !loss_axis.shows(static_cast<double>(input.validation->loss))) return;
    const char* diamond = "<path d=\"M%.2f %.2fl6 6l-6 6l-6 -6z\" fill=\"#FFFFFF\" stroke=\"%s\" stroke-width=\"1.5\"/>\n";
    const unsigned long marked_epoch = input.best_epoch ? *input.best_epoch : view.last_epoch;
    svg.add(diamond, chart_x(view, static_cast<double>(marked_epoch)),
            loss_axis.y(static_cast<double>(input.validation->loss)) - 6, accuracy_colour);
    svg.add(diamond, chart_left + 34, row2 - 10, accuracy_colour);
    svg.add("<text x=\"%.2f\" y=\"%.2f\">validation loss %s: %.4g (r2 %.3f)</text>\n", chart_left + 56, row2 + 1,
            input.best_epoch ? "of the epoch kept" : "after training", static_cast<double>(input.validation->loss),
            static_cast<double>(input.validation->r2));
}

}  // namespace detail

// `predict` maps feature rows to the model's predictions, for the fitted curve.
inline std::string draw_regression_picture(const Regression_Input& input,
                                           const std::function<utils::Matrix<float>(const utils::Matrix<float>&)>& predict) {
    detail::Svg_Text svg;
    svg.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    svg.add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
            "font-family=\"sans-serif\" font-size=\"13\">\n",
            canvas_width, canvas_height, canvas_width, canvas_height);
    svg.add("<title>%s</title>\n", detail::xml_text(input.view.title).c_str());
    svg.add("<rect width=\"100%%\" height=\"100%%\" fill=\"#FFFFFF\"/>\n");
    svg.add("<text x=\"%.2f\" y=\"32\" font-size=\"17\">%s</text>\n", map_left, detail::xml_text(input.view.title).c_str());
    svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">Training loss, epochs 0 to %zu</text>\n", chart_left,
            chart_top - 12, input.history.empty() ? std::size_t{0} : input.history.size() - 1);
    if (input.X.rows() > 0 && input.X.cols() == 1 && input.y.cols() == 1) {
        svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">The fitted curve over the %zu rows of the table</text>\n",
                map_left, map_top - 12, input.X.rows());
        detail::draw_fitted_curve(svg, input, predict);
    } else {
        svg.add("<text x=\"%.2f\" y=\"%.2f\" font-size=\"14\">The fitted curve is drawn for one feature and one "
                "target.</text>\n",
                map_left, map_top + map_size / 2);
    }
    detail::draw_loss_chart(svg, input);
    svg.add("</svg>\n");
    return svg.text;
}

}  // namespace plot
