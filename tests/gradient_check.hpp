// Central finite differences in double precision, for checking a backward pass against the
// loss it claims to differentiate. These are tolerance tests of the formulas; the kernels are
// checked bit for bit elsewhere.
#pragma once

#include <functional>
#include <vector>

namespace gradient_check {

// d loss / d parameters[i] for every i, with each parameter moved by +-h in turn.
inline std::vector<double> central_differences(std::vector<double> parameters,
                                               const std::function<double(const std::vector<double>&)>& loss,
                                               double h = 1e-4) {
    std::vector<double> gradient(parameters.size(), 0.0);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const double saved = parameters[i];
        parameters[i] = saved + h;
        const double up = loss(parameters);
        parameters[i] = saved - h;
        const double down = loss(parameters);
        parameters[i] = saved;
        gradient[i] = (up - down) / (2 * h);
    }
    return gradient;
}

template <typename T>
std::vector<double> widened(const std::vector<T>& values) {
    return std::vector<double>(values.begin(), values.end());
}

}  // namespace gradient_check
