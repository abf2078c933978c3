// Uses one header of each folder through the package; exits 0 only if the product is right
// and the parallel kernel agrees with the serial one.
#include <cstdlib>

#include "containers/matrix.hpp"
#include "network/dense_layer.hpp"
#include "numerics/matmul.hpp"

int main() {
    utils::Matrix<float> a(3, 2, 1.5f);
    utils::Matrix<float> b(2, 4, 2.0f);
    const utils::Matrix<float> serial = numerics::matmul(a, b);
    const utils::Matrix<float> parallel = numerics::matmul_collapse_omp(a, b);
    neural_networks::Dense_Layer<float> layer(2, 4);
    layer.forward(a);
    const bool ok = serial(2, 3) == 6.0f && serial.data == parallel.data && layer.output.rows() == 3;
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
