// libFuzzer target: the input is decoded into a sequence of calls on the public operations of
// the containers, the numerics and the network components, with small arbitrary shapes
// (0 included), element values (signed zeros, infinities, NaN, raw bit patterns), option
// strings (the valid words and near-misses), label values and team sizes. After each call the
// outcome is checked: either the result has the documented shape and the value a plain
// reference loop gives, or the documented exception was thrown with its exact message and
// every argument is bit for bit what it was before the call.
//
// Any finding aborts with a line naming the operation, so libFuzzer keeps the input.
#include <fuzzer/FuzzedDataProvider.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "containers/matrix.hpp"         // utils::Matrix, matcast, inplace_matcast, eye
#include "containers/random.hpp"         // utils::rng, utils::random
#include "containers/vector.hpp"         // utils::Vector
#include "network/activations.hpp"       // Activation_ReLU, Activation_Softmax
#include "network/dense_layer.hpp"       // Dense_Layer
#include "network/losses.hpp"            // the cross-entropy and the combined output stage
#include "network/optimizer_adam.hpp"    // Optimizer_Adam
#include "network/spiral_data.hpp"       // create_spital_data
#include "numerics/broadcast.hpp"        // the broadcast arithmetic
#include "numerics/maps.hpp"             // the element-wise maps
#include "numerics/matmul.hpp"           // the product kernels, the dispatch, transpose, matdot_row
#include "numerics/reductions.hpp"       // the reductions

namespace {

using utils::Matrix;
using utils::Vector;
using FMatrix = Matrix<float>;
using LMatrix = Matrix<long>;
using FVector = Vector<float>;
using LVector = Vector<long>;

// ---------------------------------------------------------------------------------------------
// Findings

[[noreturn]] void finding(const std::string& operation, const std::string& what) {
    std::fprintf(stderr, "FINDING in %s: %s\n", operation.c_str(), what.c_str());
    std::abort();
}

// The detail stays a plain pointer and becomes a string only on failure, because many callers run
// this once per element. The operation is a std::string, so a literal passed there is converted
// even when the check passes; functions with element loops often keep the name in a local string
// instead.
void check(bool ok, const std::string& operation, const char* what) {
    if (!ok) finding(operation, what);
}

// Exactly the same bits: what an untouched argument must be.
template <typename T>
bool identical(const Matrix<T>& a, const Matrix<T>& b) {
    // The shape is compared as well as the storage, since a 0 x 3 and a 0 x 5 matrix both hold no
    // elements yet differ. The bit comparison tells -0.0f from 0.0f and accepts a NaN with an
    // unchanged payload, which == would not. Equal storage sizes are established before memcmp so
    // that it stays in bounds, and empty storage skips it because its pointer may be null.
    return a.n_rows == b.n_rows && a.n_cols == b.n_cols && a.data.size() == b.data.size() &&
           (a.data.empty() || std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(T)) == 0);
}

// The vector form of the same bit-for-bit rule, where the storage length is the whole shape. It
// serves float and long vectors alike.
template <typename T>
bool identical(const Vector<T>& a, const Vector<T>& b) {
    return a.data.size() == b.data.size() &&
           (a.data.empty() || std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(T)) == 0);
}

// A computed value against its reference: the same bits, except that a NaN may carry any payload
// (which NaN an operation on two NaNs returns depends on the operand order the compiler picks).
bool same_value(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }
// This overload lets the templates below compare label containers too. A long has no NaN and no
// signed zero, so plain equality is already exact.
bool same_value(long a, long b) { return a == b; }

// Compares a result with its reference by value. Each matrix must also hold rows x columns
// elements, so a result with the right extents but the wrong amount of storage fails, and the loop
// can index both with one counter. Elements go through same_value one at a time because a memcmp
// would reject NaNs that differ only in payload; 0.0f against -0.0f still counts as a difference.
template <typename T>
bool same(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.n_rows != b.n_rows || a.n_cols != b.n_cols || a.data.size() != a.n_rows * a.n_cols ||
        b.data.size() != b.n_rows * b.n_cols) {
        return false;
    }
    for (std::size_t i = 0; i < a.data.size(); ++i) {
        if (!same_value(a.data[i], b.data[i])) return false;
    }
    return true;
}

// Vectors are read through size() and operator[] here, where the bitwise form above goes to the
// storage directly.
template <typename T>
bool same(const Vector<T>& a, const Vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_value(a[i], b[i])) return false;
    }
    return true;
}

// The call must throw exactly Exception with exactly this message.
template <typename Exception = std::runtime_error, typename Call>
void expect_failure(const std::string& operation, const std::string& message, Call call) {
    // Catching by reference also takes classes derived from Exception, so typeid, which gives the
    // dynamic type, is compared next: a std::range_error where a std::runtime_error is expected is
    // a finding. An exception of an unrelated type is not caught here and leaves the target. A
    // call that returns normally reaches the finding after the try block.
    try {
        call();
    } catch (const Exception& error) {
        if (typeid(error) != typeid(Exception)) finding(operation, std::string("wrong exception type for ") + message);
        if (message != error.what()) finding(operation, "message \"" + std::string(error.what()) + "\", expected \"" + message + "\"");
        return;
    }
    finding(operation, "no exception, expected \"" + message + "\"");
}

// ---------------------------------------------------------------------------------------------
// Decoding

constexpr std::size_t max_extent = 6;

// Turns the fuzzer's bytes into shapes, values, labels and options. When the bytes run out, the
// provider returns the lowest value of the range asked for, so a call begun with data left can
// still finish with well-defined arguments. The order and width of the draws define what an input
// means: adding, removing or moving a draw makes saved corpus inputs decode into different calls.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : provider_(data, size) {}

    bool exhausted() { return provider_.remaining_bytes() == 0; }
    unsigned op() { return provider_.ConsumeIntegral<std::uint8_t>(); }
    bool flag() { return provider_.ConsumeBool(); }
    // Both ends are included, so extents run from 0 to 6. Zero brings in empty matrices, and the
    // small maximum keeps the plain triple loop of the reference product cheap.
    std::size_t extent() { return provider_.ConsumeIntegralInRange<std::size_t>(0, max_extent); }
    int threads() { return provider_.ConsumeIntegralInRange<int>(1, 8); }
    // The limit itself can be returned: index(3) gives 0, 1, 2 or 3. A caller choosing among n
    // items passes n - 1 and must make sure that n is not 0, or the unsigned subtraction wraps.
    std::size_t index(std::size_t limit) { return provider_.ConsumeIntegralInRange<std::size_t>(0, limit); }
    std::uint16_t small_count() { return provider_.ConsumeIntegral<std::uint16_t>(); }

    // Mostly `wanted`, sometimes another small extent: the near-misses of a shape test.
    std::size_t extent_like(std::size_t wanted) {
        // Of the 256 byte values, 200 keep the wanted extent, 28 give one more, 22 give one less
        // and 6 draw a fresh extent. When the wanted extent is 0 there is no smaller one, so the
        // 22 values fall through to the fresh draw. The result can be 7, one above max_extent, and
        // the fresh draw may happen to equal the wanted extent.
        const std::uint8_t k = provider_.ConsumeIntegral<std::uint8_t>();
        if (k < 200) return wanted;
        if (k < 228) return wanted + 1;
        if (k < 250 && wanted > 0) return wanted - 1;
        return extent();
    }

    float value() {
        // Values where comparisons, rounding or overflow change the outcome. 1e-7f and 0.99999988f
        // are the two clip bounds of the cross-entropy reference, so probabilities exactly on a
        // bound do occur. The first entry is also what an exhausted input yields, since its byte
        // reads as 0.
        static const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -3.0f, 1e-7f, 0.99999988f, 100.0f,
                                         -104.0f, 1000.0f, std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                                         std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
                                         std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min()};
        constexpr unsigned special_count = sizeof specials / sizeof specials[0];
        const unsigned k = provider_.ConsumeIntegral<std::uint8_t>();
        if (k < special_count) return specials[k];
        // Bytes 19 to 223 give multiples of one eighth from -12.625 to 12.875, which a float holds
        // exactly; byte 120 gives 0 and byte 128 gives 1. Smaller bytes chose a special value
        // above, and larger ones go on to take four more bytes as a raw bit pattern.
        if (k < 224) return static_cast<float>(static_cast<int>(k) - 120) / 8.0f;
        const std::uint32_t bits = provider_.ConsumeIntegral<std::uint32_t>();
        float raw;
        // Copying the bytes is the defined way to view an integer as a float. It reaches
        // subnormals and NaNs with arbitrary payloads, which no arithmetic on small values would
        // produce.
        std::memcpy(&raw, &bits, sizeof raw);
        return raw;
    }

    // A finite value, for the random draws whose bounds must be finite.
    float finite_value() {
        // A non-finite draw becomes 0 rather than being drawn again, so the bytes consumed do not
        // depend on a retry loop and an exhausted input cannot keep it spinning.
        const float v = value();
        return std::isfinite(v) ? v : 0.0f;
    }

    long label(long classes) {
        // Bytes below 200 give a label inside the class range: with 3 classes, byte 8 gives 2. The
        // rest are mostly strays: -1, the first index past the end, and the two limits of long.
        // With 0 classes the remainder would divide by zero, so label 0 is used, which is itself
        // out of range for an empty class set.
        const std::uint8_t k = provider_.ConsumeIntegral<std::uint8_t>();
        if (k < 200) return classes > 0 ? static_cast<long>(k) % classes : 0;
        if (k < 215) return -1;
        if (k < 230) return classes;
        if (k < 240) return std::numeric_limits<long>::max();
        if (k < 250) return std::numeric_limits<long>::min();
        return provider_.ConsumeIntegral<long>();
    }

    std::string option() {
        // Which words are valid depends on the operation: matsum and matdiv take row and col,
        // matmax takes rows and cols, and matadd and matsubtract also take auto. The others differ
        // by case, blanks, a missing letter or an extra one. The entry with an embedded null needs
        // its explicit length, since building it from the literal alone would stop at the null and
        // give the valid word.
        static const std::string options[] = {"row",  "col",   "auto", "rows", "cols", "Row",  " row",         "row ",
                                              "",     "ro",    "COL",  "Auto", "col\n", "roww", std::string("row\0", 4),
                                              "colS", "rows ", "c",    "Cols", "auto "};
        return options[provider_.ConsumeIntegralInRange<std::size_t>(0, sizeof options / sizeof options[0] - 1)];
    }

    FMatrix matrix(std::size_t rows, std::size_t cols) {
        FMatrix m(rows, cols, 0.0f);
        for (float& x : m.data) x = value();
        return m;
    }
    FMatrix matrix() {
        // The row count is drawn in a statement of its own, so that it is taken before the column
        // count whatever order the compiler evaluates arguments in.
        const std::size_t rows = extent();
        return matrix(rows, extent());
    }
    FVector vector(std::size_t n) {
        FVector v(n, 0.0f);
        for (float& x : v.data) x = value();
        return v;
    }
    // The labels fall mostly in 0 to classes - 1, but strays are part of the draw. A caller that
    // needs valid labels has to test them or replace the bad ones first.
    LMatrix labels(std::size_t rows, std::size_t cols, long classes) {
        LMatrix m(rows, cols, 0);
        for (long& x : m.data) x = label(classes);
        return m;
    }
    LVector label_vector(std::size_t n, long classes) {
        LVector v(n, 0);
        for (long& x : v.data) x = label(classes);
        return v;
    }
    // One-hot rows with an occasional stray value.
    LMatrix one_hot(std::size_t rows, std::size_t cols) {
        LMatrix m(rows, cols, 0);
        for (std::size_t i = 0; i < rows; ++i) {
            // Each row gets a single 1 at a drawn column. Then, for 15 byte values in 256, a drawn
            // column, possibly the same one, is overwritten with a label, giving rows with two
            // entries, a negative entry or none at all. The column tests keep cols - 1 from
            // wrapping when there are no columns.
            if (cols > 0) m(i, index(cols - 1)) = 1;
            if (provider_.ConsumeIntegral<std::uint8_t>() > 240 && cols > 0) m(i, index(cols - 1)) = label(3);
        }
        return m;
    }

private:
    // The provider reads from the caller's buffer without owning it, so an Input must not outlive
    // the fuzz call that received the bytes.
    FuzzedDataProvider provider_;
};

// ---------------------------------------------------------------------------------------------
// Reference loops, written plainly from the documented rules

FMatrix reference_product(const FMatrix& a, const FMatrix& b) {
    // The caller must have checked that a.cols() equals b.rows(), since k indexes both. Float
    // addition is not associative and the kernels are compared bit for bit, so each sum starts at
    // 0.0f and adds its terms in increasing k. With an inner extent of 0, as in 2 x 0 times 0 x 3,
    // the result is a 2 x 3 matrix of zeros.
    FMatrix c(a.rows(), b.cols(), 0.0f);
    for (std::size_t i = 0; i < a.rows(); ++i) {
        for (std::size_t j = 0; j < b.cols(); ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < a.cols(); ++k) sum = sum + a(i, k) * b(k, j);
            c(i, j) = sum;
        }
    }
    return c;
}

FMatrix reference_transpose(const FMatrix& a) {
    FMatrix t(a.cols(), a.rows(), 0.0f);
    for (std::size_t i = 0; i < a.rows(); ++i) {
        for (std::size_t j = 0; j < a.cols(); ++j) t(j, i) = a(i, j);
    }
    return t;
}

// R and P are the rows and columns of the result and T is the team size. With T = 4, fewer than 16
// result elements stay serial and 32 or more take collapse_omp. Between them the shape decides: 6
// x 3 has 18 elements, at least 4 rows and at most 4 columns, so it takes rows_omp, while 3 x 6
// has too few rows and stays serial. The inner extent plays no part.
numerics::Matmul_Kernel reference_kernel(std::size_t R, std::size_t P, std::size_t T, bool allowed) {
    const std::size_t W = R * P;
    if (!allowed || W < 4 * T) return numerics::Matmul_Kernel::serial;
    if (W >= 8 * T) return numerics::Matmul_Kernel::collapse_omp;
    if (R >= T && P <= 4) return numerics::Matmul_Kernel::rows_omp;
    return numerics::Matmul_Kernel::serial;
}

// matmul_auto fails with the message of the kernel it dispatched to, so the expected text follows
// from reference_kernel's choice and thus from the result's shape and the team size. The serial
// case breaks out to the final return, which gives the function a result on every path.
const char* mismatch_message(numerics::Matmul_Kernel kernel) {
    switch (kernel) {
        case numerics::Matmul_Kernel::rows_omp: return "matmul_rows_omp: dim mismatch";
        case numerics::Matmul_Kernel::collapse_omp: return "matmul_collapse_omp: dim mismatch";
        case numerics::Matmul_Kernel::serial: break;
    }
    return "matmul: dimension mismatch";
}

// Says how the vector lies against the matrix. For row it holds one value per column and is
// applied to every row; for col it holds one value per row and is applied to every column. On a 2
// x 3 matrix row therefore needs 3 values and col needs 2.
enum class Axis { row, col };

// The vector must be long enough for the axis; callers settle that before coming here. The matrix
// element is the left operand, which matters for subtraction and division.
template <typename Op>
FMatrix reference_broadcast(const FMatrix& m, const FVector& v, Axis axis, Op op) {
    FMatrix r(m);
    for (std::size_t i = 0; i < m.rows(); ++i) {
        for (std::size_t j = 0; j < m.cols(); ++j) r(i, j) = op(m(i, j), axis == Axis::row ? v[j] : v[i]);
    }
    return r;
}

// The comparison's form fixes what happens to NaNs and ties. If either side is NaN the test is
// false and the newer value wins, so scanning {1, NaN, 2} ends in 2 while {1, NaN} ends in NaN.
// Between 0.0f and -0.0f, which compare equal, the later one is kept. Rewriting it as x > running
// would change all of these results.
float reference_max_of(float running, float x) { return running > x ? running : x; }

FVector reference_row_maxima(const FMatrix& m) {
    FVector out(m.rows(), 0.0f);
    for (std::size_t i = 0; i < m.rows(); ++i) {
        // A row without columns keeps the 0 it was created with. Other rows start from their own
        // first element rather than from 0, so a row of negative values yields its true maximum.
        if (m.cols() == 0) continue;
        float best = m(i, 0);
        for (std::size_t j = 1; j < m.cols(); ++j) best = reference_max_of(best, m(i, j));
        out[i] = best;
    }
    return out;
}

FVector reference_row_sums(const FMatrix& m) {
    FVector out(m.rows(), 0.0f);
    for (std::size_t i = 0; i < m.rows(); ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < m.cols(); ++j) sum = sum + m(i, j);
        out[i] = sum;
    }
    return out;
}

// Each column is added from the top row down, starting at 0.0f, because the order decides the
// rounding of the last bits. A matrix with no rows still gives one 0 per column.
FVector reference_col_sums(const FMatrix& m) {
    FVector out(m.cols(), 0.0f);
    for (std::size_t j = 0; j < m.cols(); ++j) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < m.rows(); ++i) sum = sum + m(i, j);
        out[j] = sum;
    }
    return out;
}

// The strict comparison keeps the first of equal values, so {1, 3, 3} gives 1. A NaN in a later
// column is not chosen, because no comparison with it holds; a NaN in column 0 keeps index 0 for
// the same reason. A row without columns also gives 0.
template <typename T>
LVector reference_argmax(const Matrix<T>& m) {
    LVector out(m.rows(), 0);
    for (std::size_t i = 0; i < m.rows(); ++i) {
        std::size_t best = 0;
        for (std::size_t j = 1; j < m.cols(); ++j) {
            if (m(i, j) > m(i, best)) best = j;
        }
        out[i] = static_cast<long>(best);
    }
    return out;
}

FMatrix reference_softmax(const FMatrix& in) {
    const FVector maxima = reference_row_maxima(in);
    FMatrix out(in);
    for (std::size_t i = 0; i < in.rows(); ++i) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < in.cols(); ++j) {
            out(i, j) = std::exp(in(i, j) - maxima[i]);
            sum = sum + out(i, j);
        }
        for (std::size_t j = 0; j < in.cols(); ++j) out(i, j) = out(i, j) / sum;
    }
    return out;
}

constexpr float clip_low = 1e-7f;
// The subtraction is done in double and rounded once to float, giving 0.99999988f. Staying below 1
// keeps the logarithm of a clipped probability away from 0, as the lower bound keeps it away from
// minus infinity.
const float clip_high = static_cast<float>(1.0 - 1e-7);

// A NaN fails both comparisons and is returned as it came, so it travels on into the loss.
// Infinities are brought to the bounds.
float clipped(float x) {
    if (x > clip_high) return clip_high;
    if (clip_low > x) return clip_low;
    return x;
}

// -y as the loss computes it, in 64-bit arithmetic, converted to float.
float negated_target(long y) { return static_cast<float>(static_cast<long>(0UL - static_cast<unsigned long>(y))); }

// The sign is tested before the conversion to an unsigned type, so the second comparison sees the
// label's true value. A matrix without labels counts as in range, even when there are no classes.
bool labels_in_range(const LMatrix& y, std::size_t classes) {
    for (long label : y.data) {
        if (label < 0 || static_cast<std::size_t>(label) >= classes) return false;
    }
    return true;
}

// One target column means class indices, and the clipped probability of that class is taken
// directly; otherwise the clipped row is weighted by the targets and summed. With p = {0.25,
// 0.75}, label 1 and the one-hot row {0, 1} both give a confidence of 0.75 and a loss of about
// 0.288. Labels and shapes must be checked beforehand, since they are used as indices here. An
// all-zero target row gives a confidence of 0 and an infinite loss.
FVector reference_cross_entropy(const FMatrix& p, const LMatrix& y) {
    FVector losses(p.rows(), 0.0f);
    for (std::size_t i = 0; i < p.rows(); ++i) {
        float confidence = 0.0f;
        if (y.cols() == 1) {
            confidence = clipped(p(i, static_cast<std::size_t>(y(i, 0))));
        } else {
            for (std::size_t j = 0; j < p.cols(); ++j) confidence = confidence + clipped(p(i, j)) * static_cast<float>(y(i, j));
        }
        losses[i] = -std::log(confidence);
    }
    return losses;
}

// An empty vector divides 0 by 0 and gives NaN, which is the expected result for an empty batch;
// same_value accepts it against any other NaN.
float reference_mean(const FVector& v) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < v.size(); ++i) sum = sum + v[i];
    return sum / static_cast<float>(v.size());
}

// ---------------------------------------------------------------------------------------------
// The state one input works on: the network's stages live across calls, as in a training run.

struct Network {
    // Empty until an operation needs it, because its extents come from the input; layer_of builds
    // it on demand. The forward, backward, regularization and optimizer calls all work on this one
    // layer, so each can meet the inputs, gradients, moments and regularization strengths that
    // earlier calls left behind, in whatever order the input chose.
    std::optional<neural_networks::Dense_Layer<float>> layer;
    neural_networks::Activation_ReLU<float> relu;
    neural_networks::Activation_Softmax<float> softmax;
    neural_networks::Loss_CategoricalCrossentrophy<float, long> loss;
    neural_networks::Activation_Softmax_Loss_CategoricalCrossentropy<float, long> output_stage;
    std::optional<neural_networks::Optimizer_Adam<float>> optimizer;
};

// ---------------------------------------------------------------------------------------------
// Containers

void fuzz_matrix_shape_and_resize(Input& in) {
    const std::string op = "Matrix(rows, cols, value) / resize";
    const std::size_t rows = in.extent(), cols = in.extent();
    const float fill = in.value();
    FMatrix m(rows, cols, fill);
    check(m.rows() == rows && m.cols() == cols && m.data.size() == rows * cols, op, "shape");
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            // Comparing addresses shows that operator() refers to the storage itself and not to a
            // copy. With 3 columns, element (1, 2) must be the sixth stored value, at offset 5.
            check(&m(i, j) == &m.data[i * cols + j], op, "row-major layout");
            check(std::memcmp(&m(i, j), &fill, sizeof fill) == 0, op, "fill value");
        }
    }
    m = in.matrix(rows, cols);
    const FMatrix before(m);
    const std::size_t new_rows = in.extent(), new_cols = in.extent();
    const float value = in.value();
    m.resize(new_rows, new_cols, value);
    check(m.rows() == new_rows && m.cols() == new_cols && m.data.size() == new_rows * new_cols, op, "resized shape");
    for (std::size_t k = 0; k < m.data.size(); ++k) {
        // Resizing works on the flat storage, not on rows and columns. Going from 2 x 3 to 3 x 2
        // keeps all six values in storage order, so what was at (0, 2) is now at (1, 0). Growing
        // appends the fill value and shrinking cuts the tail.
        const float expected = k < before.data.size() ? before.data[k] : value;
        check(std::memcmp(&m.data[k], &expected, sizeof expected) == 0, op, "flat resize keeps the leading elements");
    }
    const Matrix<long> empty;
    check(empty.rows() == 0 && empty.cols() == 0 && empty.data.empty(), op, "default matrix");
}

void fuzz_get_col(Input& in) {
    const std::string op = "Matrix::get_col";
    const LMatrix m = in.labels(in.extent(), in.extent(), 4);
    const LMatrix before(m);
    // The largest size_t exposes a bounds test that adds 1 to the index and wraps. The other draw
    // reaches 7, past the last column of even the widest matrix, and often lands inside as well.
    const std::size_t c = in.flag() ? std::numeric_limits<std::size_t>::max() : in.index(max_extent + 1);
    if (c >= m.cols()) {
        expect_failure<std::out_of_range>(op, "Matrix::get_col -> col index", [&] { (void)m.get_col(c); });
    } else {
        const LVector column = m.get_col(c);
        check(column.size() == m.rows(), op, "length");
        for (std::size_t r = 0; r < m.rows(); ++r) check(column[r] == m(r, c), op, "element");
    }
    check(identical(m, before), op, "matrix changed");
}

// Draws come from the process-wide generator: a copy of it taken before the call predicts them.
void fuzz_random_draws(Input& in) {
    const std::string op = "utils::random / Matrix::random";
    float lo = in.finite_value(), hi = in.finite_value();
    // std::uniform_real_distribution requires ordered bounds whose difference does not exceed the
    // largest float. The bounds are therefore swapped if needed, and a pair such as lowest and
    // max, whose difference overflows to infinity, is collapsed to the single value lo.
    if (hi < lo) std::swap(lo, hi);
    if (!std::isfinite(hi - lo)) hi = lo;
    std::mt19937 predicted = utils::rng();
    if (in.flag()) {
        const float drawn = utils::random<float>(lo, hi);
        const float expected = std::uniform_real_distribution<float>(lo, hi)(predicted);
        check(std::memcmp(&drawn, &expected, sizeof drawn) == 0, op, "scalar draw");
    } else {
        // The matrix starts with an unrelated shape and contents, so random must both reshape it
        // and replace every element.
        FMatrix m = in.matrix();
        const std::size_t rows = in.extent(), cols = in.extent();
        m.random(rows, cols, lo, hi);
        check(m.rows() == rows && m.cols() == cols && m.data.size() == rows * cols, op, "shape");
        for (const float x : m.data) {
            const float expected = std::uniform_real_distribution<float>(lo, hi)(predicted);
            check(std::memcmp(&x, &expected, sizeof x) == 0, op, "row-major draws");
        }
    }
    // Comparing the full generator states catches a draw too many or too few even when every value
    // produced was right. Such a slip would shift all later random results.
    check(predicted == utils::rng(), op, "number of draws");
}

void fuzz_vector_operations(Input& in) {
    const std::string op = "Vector";
    const std::size_t n = in.extent();
    const float fill = in.value();
    FVector v(n, fill);
    check(v.size() == n, op, "size");
    for (std::size_t i = 0; i < n; ++i) check(std::memcmp(&v[i], &fill, sizeof fill) == 0, op, "fill");
    v = in.vector(n);
    {
        FVector resized(v);
        const std::size_t m = in.extent();
        const float value = in.value();
        resized.resize(m, value);
        check(resized.size() == m, op, "resize size");
        for (std::size_t i = 0; i < m; ++i) {
            const float expected = i < n ? v[i] : value;
            check(std::memcmp(&resized[i], &expected, sizeof expected) == 0, op, "resize keeps the leading elements");
        }
    }
    const FVector before(v);
    const FVector absolute = v.abs();
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        // Negation applies only below zero, so -0.0f keeps its sign and a NaN keeps its bits. The
        // bitwise comparison holds abs to that; a version that clears the sign bit would turn
        // -0.0f into 0.0f and fail.
        const float expected = v[i] < 0.0f ? -v[i] : v[i];
        check(absolute.size() == n && std::memcmp(&absolute[i], &expected, sizeof expected) == 0, op, "abs");
        sum = v[i] + sum;
    }
    check(same_value(v.sum(), sum), op, "sum");

    const FVector other = in.vector(in.extent_like(n));
    const FVector other_before(other);
    if (other.size() != n) {
        // Both forms report the name of the in-place one, so a single text serves the two
        // expectations.
        const char* message = "utill:Vector.inplace_multiply -> Dimensions does not fit";
        expect_failure("Vector::multiply", message, [&] { (void)v.multiply(other); });
        expect_failure("Vector::inplace_multiply", message, [&] { v.inplace_multiply(other); });
    } else {
        FVector expected(n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) expected[i] = v[i] * other[i];
        check(same(v.multiply(other), expected), "Vector::multiply", "product");
        check(identical(v, before), "Vector::multiply", "changed its vector");
        FVector product(v);
        product.inplace_multiply(other);
        check(same(product, expected), "Vector::inplace_multiply", "product");
        v = product;
    }
    // This applies to the failing branch alone: after a successful product, v was deliberately
    // replaced by the result and no longer matches its earlier copy.
    if (other.size() != n) check(identical(v, before), op, "vector changed by a failed multiply");
    check(identical(other, other_before), op, "argument changed");
}

void fuzz_casts_and_eye(Input& in) {
    const std::size_t rows = in.extent(), cols = in.extent();
    const LMatrix labels = in.labels(rows, cols, 5);
    const LMatrix labels_before(labels);
    const FMatrix cast = utils::matcast<float>(labels);
    check(cast.rows() == rows && cast.cols() == cols, "matcast", "shape");
    for (std::size_t k = 0; k < cast.data.size(); ++k) {
        const auto expected = static_cast<float>(labels.data[k]);
        check(std::memcmp(&cast.data[k], &expected, sizeof expected) == 0, "matcast", "element");
    }
    // The destination's shape is drawn near the source's, so both outcomes occur. inplace_matcast
    // is expected to refuse another shape rather than resize, and to leave the destination's bits
    // alone when it does.
    FMatrix dst = in.matrix(in.extent_like(rows), in.extent_like(cols));
    const FMatrix dst_before(dst);
    if (dst.rows() != rows || dst.cols() != cols) {
        expect_failure("inplace_matcast", "inplace_matcast: dimension mismatch", [&] { utils::inplace_matcast(labels, dst); });
        check(identical(dst, dst_before), "inplace_matcast", "destination changed");
    } else {
        utils::inplace_matcast(labels, dst);
        check(same(dst, cast), "inplace_matcast", "elements");
    }
    check(identical(labels, labels_before), "matcast", "source changed");

    // Gives class counts from -2 to 6, so negative and zero counts are tried. Labels are then
    // drawn for at least one class, and with n of 0 or less any label at all is out of range. With
    // no labels the range test passes for every n, and eye must return a matrix without rows.
    const long n = static_cast<long>(in.index(8)) - 2;
    const LVector classes = in.label_vector(in.extent(), n > 0 ? n : 1);
    const LVector classes_before(classes);
    bool in_range = true;
    for (long c : classes.data) in_range = in_range && c >= 0 && c < n;
    if (!in_range) {
        expect_failure("eye", "eye: label out of range", [&] { (void)utils::eye(n, classes); });
    } else {
        const LMatrix one_hot = utils::eye(n, classes);
        check(one_hot.rows() == classes.size() && one_hot.cols() == static_cast<std::size_t>(n), "eye", "shape");
        for (std::size_t i = 0; i < one_hot.rows(); ++i) {
            for (std::size_t j = 0; j < one_hot.cols(); ++j) {
                check(one_hot(i, j) == (static_cast<long>(j) == classes[i] ? 1 : 0), "eye", "one-hot row");
            }
        }
    }
    check(identical(classes, classes_before), "eye", "labels changed");
}

// ---------------------------------------------------------------------------------------------
// Numerics: the product

void fuzz_products(Input& in) {
    omp_set_num_threads(in.threads());
    const std::size_t n = in.extent(), m = in.extent(), p = in.extent();
    const FMatrix a = in.matrix(n, m);
    const FMatrix b = in.matrix(in.extent_like(m), p);
    const FMatrix a_before(a), b_before(b);
    const bool allowed = omp_config::omp_parallel_allowed();
    check(allowed, "omp_parallel_allowed", "refused outside any parallel region");
    // The team size is read back from the runtime after it was set, so the expected choice rests
    // on what the runtime reports and not on the number requested.
    const auto team = static_cast<std::size_t>(omp_get_max_threads());
    const auto chosen = reference_kernel(n, p, team, allowed);
    check(numerics::choose_matmul_kernel(n, p, team, allowed) == chosen, "choose_matmul_kernel", "kernel");

    struct Kernel {
        const char* name;
        FMatrix (*run)(const FMatrix&, const FMatrix&);
        const char* message;
    };
    // The four products share one signature, so one loop holds them to the same reference. Only
    // matmul_auto has a message that varies, because it repeats that of the chosen kernel.
    const Kernel kernels[] = {
        {"matmul", numerics::matmul<float>, "matmul: dimension mismatch"},
        {"matmul_rows_omp", numerics::matmul_rows_omp<float>, "matmul_rows_omp: dim mismatch"},
        {"matmul_collapse_omp", numerics::matmul_collapse_omp<float>, "matmul_collapse_omp: dim mismatch"},
        {"matmul_auto", numerics::matmul_auto<float>, mismatch_message(chosen)},
    };
    const bool fits = a.cols() == b.rows();
    // The reference is computed only when the inner extents agree, because it indexes b with a's
    // column count. The empty matrix of the other case is not compared with anything.
    const FMatrix expected = fits ? reference_product(a, b) : FMatrix();
    for (const Kernel& kernel : kernels) {
        if (fits) {
            const FMatrix c = kernel.run(a, b);
            check(same(c, expected), kernel.name, "product differs from the reference loop");
        } else {
            expect_failure(kernel.name, kernel.message, [&] { (void)kernel.run(a, b); });
        }
        check(identical(a, a_before) && identical(b, b_before), kernel.name, "operand changed");
    }
}

// From inside an active team of two: with one active level allowed the guard refuses a new
// region; either way matmul_auto gives the reference product (or the chosen kernel's message).
void fuzz_product_inside_region(Input& in) {
    const int levels = in.flag() ? 1 : 2;
    omp_set_num_threads(in.threads());
    const std::size_t n = in.extent(), m = in.extent(), p = in.extent();
    const FMatrix a = in.matrix(n, m);
    const FMatrix b = in.matrix(in.extent_like(m), p);
    const bool fits = a.cols() == b.rows();
    const FMatrix expected = fits ? reference_product(a, b) : FMatrix();
    // The limit on active levels outlives this function, and the reset at the start of each input
    // does not cover it. It is saved here and restored after the region, or later products would
    // run under the wrong limit.
    const int saved_levels = omp_get_max_active_levels();
    omp_set_max_active_levels(levels);
    // One slot per thread lets both record a problem without a lock. Reporting waits until the
    // region has ended, and exceptions of the expected type are caught inside it, since an
    // exception may not leave a parallel region.
    std::string problem[2];
#pragma omp parallel num_threads(2)
    {
        const int w = omp_get_thread_num();
        const bool in_region = omp_in_parallel() != 0;
        const bool allowed = omp_config::omp_parallel_allowed();
        // omp_in_parallel is true only in an active region, one with more than one thread. If the
        // runtime grants a team of one, the guard must still allow a region. In a real team of two
        // the outer region uses up one level, so a new one is allowed only when the limit is 2.
        if (allowed != (!in_region || levels > 1)) problem[w] = "guard";
        // The team size is asked for inside the region, since that is where matmul_auto makes its
        // choice and the value may differ from the one outside. A wrong size here would lead to
        // the wrong expected message.
        const auto chosen = reference_kernel(n, p, static_cast<std::size_t>(omp_get_max_threads()), allowed);
        try {
            const FMatrix c = numerics::matmul_auto(a, b);
            if (!fits || !same(c, expected)) problem[w] = "product";
        } catch (const std::runtime_error& error) {
            if (fits || std::string(error.what()) != mismatch_message(chosen)) problem[w] = error.what();
        }
    }
    omp_set_max_active_levels(saved_levels);
    for (const std::string& what : problem) {
        if (!what.empty()) finding("matmul_auto inside a parallel region", what);
    }
}

void fuzz_dispatch_table(Input& in) {
    // No matrix is built, so the extents can go up to 65535 and reach choices that shapes of at
    // most 7 cannot. Their product, at most 4294836225, fits a 64-bit size_t. The added 1 keeps
    // the team size from being 0.
    const std::size_t R = in.small_count(), P = in.small_count(), T = static_cast<std::size_t>(in.small_count()) + 1;
    const bool allowed = in.flag();
    check(numerics::choose_matmul_kernel(R, P, T, allowed) == reference_kernel(R, P, T, allowed), "choose_matmul_kernel",
          "kernel");
}

void fuzz_transpose_and_matdot_row(Input& in) {
    const FMatrix a = in.matrix();
    const FMatrix a_before(a);
    const FMatrix t = numerics::transpose(a);
    check(same(t, reference_transpose(a)), "transpose", "elements");
    const FMatrix b = in.matrix(in.extent_like(a.rows()), in.extent_like(a.cols()));
    const FMatrix b_before(b);
    if (a.rows() != b.rows() || a.cols() != b.cols()) {
        expect_failure("matdot_row", "matmul: dimension mismatch", [&] { (void)numerics::matdot_row(a, b); });
    } else {
        // matdot_row pairs row i of one matrix with row i of the other, so both need the same
        // shape and the result has one sum per row. The rows {1, 2} and {3, 4} give 3 + 8 = 11.
        // Its refusal carries the same text as the serial product's.
        FVector expected(a.rows(), 0.0f);
        for (std::size_t i = 0; i < a.rows(); ++i) {
            float sum = 0.0f;
            for (std::size_t j = 0; j < a.cols(); ++j) sum = sum + a(i, j) * b(i, j);
            expected[i] = sum;
        }
        check(same(numerics::matdot_row(a, b), expected), "matdot_row", "sums");
    }
    check(identical(a, a_before) && identical(b, b_before), "transpose / matdot_row", "argument changed");
}

// ---------------------------------------------------------------------------------------------
// Numerics: broadcast arithmetic

float add(float x, float y) { return x + y; }
float subtract(float x, float y) { return x - y; }
float divide(float x, float y) { return x / y; }

void fuzz_broadcast_kernels(Input& in) {
    struct Kernel {
        const char* name;
        void (*inplace)(FMatrix&, const FVector&);
        FMatrix (*returning)(const FMatrix&, const FVector&);
        Axis axis;
        float (*op)(float, float);
    };
    static const Kernel kernels[] = {
        {"inplace_matadd_rowvec", numerics::inplace_matadd_rowvec<float>, numerics::matadd_rowvec<float>, Axis::row, add},
        {"inplace_matadd_colvec", numerics::inplace_matadd_colvec<float>, numerics::matadd_colvec<float>, Axis::col, add},
        {"inplace_matsubtract_rowvec", numerics::inplace_matsubtract_rowvec<float>, numerics::matsubtract_rowvec<float>,
         Axis::row, subtract},
        {"inplace_matsubtract_colvec", numerics::inplace_matsubtract_colvec<float>, numerics::matsubtract_colvec<float>,
         Axis::col, subtract},
    };
    const Kernel& kernel = kernels[in.index(3)];
    const FMatrix m = in.matrix();
    // A row vector must match the column count and a column vector the row count. These kernels
    // want the exact length; a longer vector is refused too.
    const std::size_t wanted = kernel.axis == Axis::row ? m.cols() : m.rows();
    const FVector v = in.vector(in.extent_like(wanted));
    const FMatrix m_before(m);
    const FVector v_before(v);
    FMatrix target(m);
    if (v.size() != wanted) {
        // The returning form fails under the in-place form's name, which is why the table holds
        // only that name.
        const std::string message = std::string(kernel.name) + ": dimension mismatch";
        expect_failure(kernel.name, message, [&] { (void)kernel.returning(m, v); });
        expect_failure(kernel.name, message, [&] { kernel.inplace(target, v); });
        check(identical(target, m_before), kernel.name, "in-place target changed by a failure");
    } else {
        const FMatrix expected = reference_broadcast(m, v, kernel.axis, kernel.op);
        check(same(kernel.returning(m, v), expected), kernel.name, "returning form");
        kernel.inplace(target, v);
        check(same(target, expected), kernel.name, "in-place form");
    }
    check(identical(m, m_before) && identical(v, v_before), kernel.name, "argument changed");
}

void fuzz_broadcast_by_option(Input& in) {
    const bool addition = in.flag();
    const std::string name = addition ? "matadd" : "matsubtract";
    const FMatrix m = in.matrix();
    // Half of the vectors have one value per row and the rest about one per column, so the auto
    // option meets both directions as well as lengths that fit neither.
    const FVector v = in.vector(in.flag() ? m.rows() : in.extent_like(m.cols()));
    const std::string option = in.option();
    const FMatrix m_before(m);
    const FVector v_before(v);
    const auto run = [&] { return addition ? numerics::matadd(m, v, option) : numerics::matsubtract(m, v, option); };
    const auto op = addition ? add : subtract;
    std::string message;
    std::optional<Axis> axis;
    if (option == "auto") {
        // A square matrix is refused before the vector is looked at, because a fitting length
        // would not tell the direction; a 3 x 3 matrix with 5 values gets this same message. For 2
        // x 3, a vector of 2 goes by column, one of 3 by row, and one of 4 is the undefined fault.
        if (m.rows() == m.cols()) {
            message = name + ": too many options for dimensions";
        } else if (v.size() == m.rows()) {
            axis = Axis::col;
        } else if (v.size() == m.cols()) {
            axis = Axis::row;
        } else {
            message = name + ": undefined fault - auto";
        }
    } else if (option == "row" || option == "col") {
        axis = option == "row" ? Axis::row : Axis::col;
        const std::size_t wanted = *axis == Axis::row ? m.cols() : m.rows();
        // With an explicit direction the failure comes from the in-place kernel, so the text names
        // it, for example inplace_matadd_rowvec for matadd with row.
        if (v.size() != wanted) message = "inplace_" + name + (*axis == Axis::row ? "_rowvec" : "_colvec") + ": dimension mismatch";
    } else {
        message = name + ": undefined fault - defined method";
    }
    // Each branch above sets either a message or an axis, so an empty message guarantees that the
    // axis dereferenced below has a value.
    if (!message.empty()) {
        expect_failure(name, message, run);
    } else {
        check(same(run(), reference_broadcast(m, v, *axis, op)), name, "result");
    }
    check(identical(m, m_before) && identical(v, v_before), name, "argument changed");
}

void fuzz_divisions(Input& in) {
    const FMatrix m = in.matrix();
    const FMatrix m_before(m);
    {
        const std::string option = in.option();
        const bool known = option == "row" || option == "col";
        const std::size_t read = option == "row" ? m.cols() : m.rows();
        const FVector v = in.vector(in.extent_like(read));
        const FVector v_before(v);
        FMatrix target(m);
        // Division by a vector asks only that it be long enough: extra values are ignored, whereas
        // the additive kernels demand the exact length. An unknown option is reported ahead of any
        // length problem, so the length tried with it does not matter.
        if (!known || v.size() < read) {
            const char* message = known ? "matdiv: vector too short" : "matdiv: choose div by: 'row' or 'col'";
            expect_failure("matdiv(m, v, option)", message, [&] { (void)numerics::matdiv(m, v, option); });
            expect_failure("inplace_matdiv(m, v, option)", message, [&] { numerics::inplace_matdiv(target, v, option); });
            check(identical(target, m_before), "inplace_matdiv(m, v, option)", "target changed by a failure");
        } else {
            const FMatrix expected = reference_broadcast(m, v, option == "row" ? Axis::row : Axis::col, divide);
            check(same(numerics::matdiv(m, v, option), expected), "matdiv(m, v, option)", "quotients");
            numerics::inplace_matdiv(target, v, option);
            check(same(target, expected), "inplace_matdiv(m, v, option)", "quotients");
        }
        check(identical(v, v_before), "matdiv(m, v, option)", "vector changed");
    }
    {
        const FMatrix b = in.matrix(in.extent_like(m.rows()), in.extent_like(m.cols()));
        const FMatrix b_before(b);
        FMatrix target(m);
        if (b.rows() != m.rows() || b.cols() != m.cols()) {
            const char* message = "inplace_matdiv: rows and cols are not the same'";
            expect_failure("matdiv(a, b)", message, [&] { (void)numerics::matdiv(m, b); });
            expect_failure("inplace_matdiv(a, b)", message, [&] { numerics::inplace_matdiv(target, b); });
            check(identical(target, m_before), "inplace_matdiv(a, b)", "target changed by a failure");
        } else {
            FMatrix expected(m);
            for (std::size_t k = 0; k < m.data.size(); ++k) expected.data[k] = m.data[k] / b.data[k];
            check(same(numerics::matdiv(m, b), expected), "matdiv(a, b)", "quotients");
            numerics::inplace_matdiv(target, b);
            check(same(target, expected), "inplace_matdiv(a, b)", "quotients");
        }
        check(identical(b, b_before), "matdiv(a, b)", "divisor changed");
    }
    {
        const float s = in.value();
        FMatrix quotient(m), product(m);
        numerics::inplace_matdiv(quotient, s);
        numerics::inplace_matscalar(product, s);
        for (std::size_t k = 0; k < m.data.size(); ++k) {
            check(same_value(quotient.data[k], m.data[k] / s), "inplace_matdiv(m, s)", "quotient");
            check(same_value(product.data[k], m.data[k] * s), "inplace_matscalar", "product");
        }
        // Label matrices by -1, 0 or 1 (the loss negates one-hot targets). The most negative long
        // has no negation, so it is left out here: its product is outside what long can hold.
        LMatrix labels = in.labels(in.extent(), in.extent(), 3);
        for (long& x : labels.data) x = x == std::numeric_limits<long>::min() ? 0 : x;
        const LMatrix labels_before(labels);
        // Gives -1, 0 or 1.
        const long factor = static_cast<long>(in.index(2)) - 1;
        numerics::inplace_matscalar(labels, factor);
        for (std::size_t k = 0; k < labels.data.size(); ++k) {
            check(labels.data[k] == labels_before.data[k] * factor, "inplace_matscalar<long>", "product");
        }
    }
    check(identical(m, m_before), "matdiv", "matrix changed");
}

// ---------------------------------------------------------------------------------------------
// Numerics: maps and reductions

void fuzz_maps(Input& in) {
    const float x = in.value(), y = in.value();
    check(same_value(numerics::exp(x), std::exp(x)), "numerics::exp", "value");
    const float absolute = x < 0.0f ? -x : x, got_absolute = numerics::abs(x);
    check(std::memcmp(&got_absolute, &absolute, sizeof absolute) == 0, "numerics::abs", "value");
    // On a tie or with a NaN on either side the first argument is returned, so max(0.0f, -0.0f) is
    // 0.0f and the swapped call gives -0.0f. The bit comparison holds numerics::max to that.
    const float larger = y > x ? y : x, got_larger = numerics::max(x, y);
    check(std::memcmp(&got_larger, &larger, sizeof larger) == 0, "numerics::max", "value");

    const FMatrix m = in.matrix();
    const FMatrix m_before(m);
    const float lo = in.value(), hi = in.value();
    FMatrix e(m), a(m), c(m), l(m);
    for (std::size_t k = 0; k < m.data.size(); ++k) {
        const float v = m.data[k];
        e.data[k] = std::exp(v);
        a.data[k] = v < 0.0f ? -v : v;
        // The upper bound is tested first, and the bounds are not put in order beforehand. With lo
        // = 2 and hi = 1, the value 1.5 becomes 1 and the value 0.5 becomes 2. A NaN element fails
        // both tests and stays.
        c.data[k] = v > hi ? hi : (lo > v ? lo : v);
        l.data[k] = lo > v ? lo : v;
    }
    // Only the exponential is compared with same, as its NaN results may differ in payload. The
    // other maps either pass an element through or replace it by a bound or its negation, so they
    // must agree in every bit.
    check(same(numerics::matexp(m), e), "matexp", "values");
    check(identical(numerics::matabs(m), a), "matabs", "values");
    check(identical(numerics::matclip(m, lo, hi), c), "matclip", "values");
    check(identical(numerics::matclip_low(m, lo), l), "matclip_low", "values");
    FMatrix target(m);
    numerics::inplace_matabs(target);
    check(identical(target, a), "inplace_matabs", "values");
    target = m;
    numerics::inplace_matclip(target, lo, hi);
    check(identical(target, c), "inplace_matclip", "values");
    target = m;
    numerics::inplace_matclip_low(target, lo);
    check(identical(target, l), "inplace_matclip_low", "values");
    check(identical(m, m_before), "maps", "argument changed");
}

void fuzz_reductions(Input& in) {
    const FMatrix m = in.matrix();
    const FMatrix m_before(m);
    // One word is tried on both reductions, whose vocabularies do not overlap, so at least one of
    // them must refuse it. Their directions differ as well: matsum with row gives one sum per
    // column, while matmax with rows gives one maximum per row.
    const std::string option = in.option();
    if (option == "row") {
        check(same(numerics::matsum(m, option), reference_col_sums(m)), "matsum", "column sums");
    } else if (option == "col") {
        check(same(numerics::matsum(m, option), reference_row_sums(m)), "matsum", "row sums");
    } else {
        expect_failure("matsum", "matsum: choose sum by: 'row' or 'col'", [&] { (void)numerics::matsum(m, option); });
    }
    if (option == "rows") {
        check(same(numerics::matmax(m, option), reference_row_maxima(m)), "matmax", "row maxima");
    } else if (option == "cols") {
        // Column maxima come from transposing and scanning rows, which visits each column from the
        // top down. That order matters for NaNs and signed zeros.
        check(same(numerics::matmax(m, option), reference_row_maxima(reference_transpose(m))), "matmax", "column maxima");
    } else {
        expect_failure("matmax", "max: choose 'rows or 'cols'", [&] { (void)numerics::matmax(m, option); });
    }
    float total = 0.0f;
    for (const float x : m.data) total = x + total;
    check(same_value(numerics::matsum_coeff(m), total), "matsum_coeff", "sum");

    const FVector v = in.vector(in.extent());
    check(same_value(numerics::vecmean(v), reference_mean(v)), "vecmean", "mean");

    const LVector a = in.label_vector(in.extent(), 3);
    const LVector b = in.label_vector(in.extent_like(a.size()), 3);
    const LVector a_before(a), b_before(b);
    if (a.size() != b.size()) {
        expect_failure("vecmean_equal", "vecmean_equal: dimension mismatch", [&] { (void)numerics::vecmean_equal<float>(a, b); });
    } else {
        long equal = 0;
        for (std::size_t i = 0; i < a.size(); ++i) equal += a[i] == b[i] ? 1 : 0;
        // The matches are counted as integers and divided once, so two matches among three give
        // 2/3 rounded a single time. Two empty vectors give 0/0, a NaN.
        check(same_value(numerics::vecmean_equal<float>(a, b), static_cast<float>(equal) / static_cast<float>(a.size())),
              "vecmean_equal", "fraction");
    }
    check(identical(a, a_before) && identical(b, b_before), "vecmean_equal", "argument changed");

    // Arg-max of float and label rows; the in-place form writes every row's index.
    const LMatrix labels = in.labels(in.extent(), in.extent(), 4);
    check(same(numerics::matargmax_row<long>(m), reference_argmax(m)), "matargmax_row<float>", "indices");
    check(same(numerics::matargmax_row<long>(labels), reference_argmax(labels)), "matargmax_row<long>", "indices");
    // The output vector starts with stale values and sometimes the wrong length, so the call must
    // size it to the row count as well as fill it.
    LVector out = in.label_vector(in.extent_like(m.rows()), 3);
    numerics::inplace_matargmax_row(m, out);
    check(same(out, reference_argmax(m)), "inplace_matargmax_row", "indices");
    check(identical(m, m_before), "reductions", "argument changed");
}

// ---------------------------------------------------------------------------------------------
// Network components

void fuzz_new_layer(Network& net, Input& in) {
    const std::size_t n_inputs = in.extent(), n_neurons = in.extent();
    // The copy of the generator is taken before construction and then replayed over the weights in
    // storage order. Biases must take no draws, so the two generators agree at the end only after
    // exactly n_inputs x n_neurons draws.
    std::mt19937 predicted = utils::rng();
    // Replaces any earlier layer whole, with its gradients, moments and regularization strengths,
    // while the optimizer and its step count carry on.
    net.layer.emplace(n_inputs, n_neurons);
    const auto& layer = *net.layer;
    check(layer.weights.rows() == n_inputs && layer.weights.cols() == n_neurons, "Dense_Layer", "weights shape");
    for (const float w : layer.weights.data) {
        const float expected = std::uniform_real_distribution<float>(-1.0f, 1.0f)(predicted);
        check(std::memcmp(&w, &expected, sizeof w) == 0, "Dense_Layer", "weights are the next draws");
    }
    check(identical(layer.biases, FVector(n_neurons, 0.0f)), "Dense_Layer", "biases start at 0");
    check(predicted == utils::rng(), "Dense_Layer", "number of draws");
}

neural_networks::Dense_Layer<float>& layer_of(Network& net, Input& in) {
    if (!net.layer) fuzz_new_layer(net, in);
    return *net.layer;
}

void fuzz_dense_forward(Network& net, Input& in) {
    auto& layer = layer_of(net, in);
    omp_set_num_threads(in.threads());
    const FMatrix x = in.matrix(in.extent(), in.extent_like(layer.weights.rows()));
    const FMatrix output_before(layer.output);
    if (x.cols() != layer.weights.rows()) {
        // forward multiplies through the dispatching product, so the text of its refusal depends
        // on the kernel chosen for x's rows, the layer's neurons and the current team size.
        const auto chosen = reference_kernel(x.rows(), layer.weights.cols(), static_cast<std::size_t>(omp_get_max_threads()),
                                             omp_config::omp_parallel_allowed());
        expect_failure("Dense_Layer::forward", mismatch_message(chosen), [&] { layer.forward(x); });
        check(identical(layer.output, output_before), "Dense_Layer::forward", "output replaced by a failure");
    } else {
        layer.forward(x);
        FMatrix expected = reference_product(x, layer.weights);
        for (std::size_t i = 0; i < expected.rows(); ++i) {
            // Biases are added after the full product is rounded. Starting each sum from the bias
            // would round differently and fail the comparison.
            for (std::size_t j = 0; j < expected.cols(); ++j) expected(i, j) = expected(i, j) + layer.biases[j];
        }
        check(same(layer.output, expected), "Dense_Layer::forward", "inputs . weights + biases");
    }
    // This holds on both paths: a refused batch is still stored as the layer's inputs. A later
    // backward therefore works with that batch, and its dweights may have a row count that does
    // not match the weights.
    check(identical(layer.inputs, x), "Dense_Layer::forward", "inputs keeps the last input");
}

void fuzz_dense_backward(Network& net, Input& in) {
    auto& layer = layer_of(net, in);
    const FMatrix dvalues = in.matrix(in.extent_like(layer.inputs.rows()), in.extent_like(layer.weights.cols()));
    const auto before = layer;
    const char* op = "Dense_Layer::backward";
    // The first product is the transposed inputs times dvalues. When the row counts differ it
    // fails before anything is stored, so all three gradients must be as they were.
    if (dvalues.rows() != layer.inputs.rows()) {
        expect_failure(op, "matmul: dimension mismatch", [&] { layer.backward(dvalues); });
        check(identical(layer.dweights, before.dweights) && identical(layer.dbiases, before.dbiases) &&
                  identical(layer.dinputs, before.dinputs),
              op, "a member changed although the first product failed");
        return;
    }
    const FMatrix dweights = reference_product(reference_transpose(layer.inputs), dvalues);
    const FVector dbiases = reference_col_sums(dvalues);
    // A wrong column count shows up only in the second product, dvalues times the transposed
    // weights. By then dweights and dbiases have been replaced, so they are checked after both
    // outcomes, and only dinputs must keep its old value on failure.
    if (dvalues.cols() != layer.weights.cols()) {
        expect_failure(op, "matmul: dimension mismatch", [&] { layer.backward(dvalues); });
        check(identical(layer.dinputs, before.dinputs), op, "dinputs changed although its product failed");
    } else {
        layer.backward(dvalues);
        check(same(layer.dinputs, reference_product(dvalues, reference_transpose(layer.weights))), op, "dinputs");
    }
    check(same(layer.dweights, dweights), op, "dweights");
    check(same(layer.dbiases, dbiases), op, "dbiases");
    check(identical(layer.weights, before.weights) && identical(layer.biases, before.biases), op, "parameters changed");
}

void fuzz_relu(Network& net, Input& in) {
    const char* op = "Activation_ReLU";
    if (in.flag()) {
        const FMatrix x = in.matrix();
        net.relu.forward(x);
        FMatrix expected(x);
        // Zero replaces an element only when it is strictly greater, so -0.0f and NaN come through
        // with their bits unchanged.
        for (float& v : expected.data) v = 0.0f > v ? 0.0f : v;
        check(identical(net.relu.output, expected), op, "forward");
        check(identical(net.relu.inputs, x), op, "inputs keeps the last input");
        return;
    }
    // The shape is drawn around the inputs kept by the last forward call, because backward reads
    // the signs of that batch.
    const FMatrix dvalues = in.matrix(in.extent_like(net.relu.inputs.rows()), in.extent_like(net.relu.inputs.cols()));
    const FMatrix dinputs_before(net.relu.dinputs);
    if (dvalues.rows() != net.relu.inputs.rows() || dvalues.cols() != net.relu.inputs.cols()) {
        expect_failure("Activation_ReLU::backward", "Activation_ReLU::backward: dimension mismatch",
                       [&] { net.relu.backward(dvalues); });
        check(identical(net.relu.dinputs, dinputs_before), op, "dinputs changed by a failure");
    } else {
        net.relu.backward(dvalues);
        FMatrix expected(dvalues);
        for (std::size_t k = 0; k < expected.data.size(); ++k) {
            // A unit whose input was exactly 0 passes no gradient. A NaN input fails the
            // comparison, so its gradient goes through untouched.
            if (net.relu.inputs.data[k] <= 0.0f) expected.data[k] = 0.0f;
        }
        check(identical(net.relu.dinputs, expected), op, "backward");
    }
}

void fuzz_softmax(Network& net, Input& in) {
    const FMatrix x = in.matrix();
    const FMatrix x_before(x);
    net.softmax.forward(x);
    check(same(net.softmax.output, reference_softmax(x)), "Activation_Softmax::forward", "probabilities");
    check(identical(x, x_before), "Activation_Softmax::forward", "argument changed");
}

// Targets: sparse (one column of labels, some out of range) or one-hot of a nearby shape.
LMatrix targets_for(Input& in, std::size_t rows, std::size_t classes) {
    if (in.flag()) return in.labels(in.extent_like(rows), 1, static_cast<long>(classes));
    // If this draw ends up with a single column, callers treat it as class indices all the same,
    // because they decide by the column count and not by how the targets were made.
    return in.one_hot(in.extent_like(rows), in.extent_like(classes));
}

void fuzz_cross_entropy(Network& net, Input& in) {
    const FMatrix p = in.matrix();
    const LMatrix y = targets_for(in, p.rows(), p.cols());
    const FMatrix p_before(p);
    const LMatrix y_before(y);
    auto& loss = net.loss;
    const bool sparse = y.cols() == 1;
    check(neural_networks::is_sparse(y) == sparse, "is_sparse", "one column means class indices");
    const std::string prefix = "Loss_CategoricalCrossentrophy::";
    // Gives the refusal expected for class-index targets, or an empty text when they are usable.
    // Differing row counts are reported ahead of a bad label, so an input with both faults must
    // produce the row message.
    const auto sparse_problem = [&](const std::string& direction) -> std::string {
        if (y.rows() != p.rows()) return prefix + direction + ": targets and predictions differ in rows";
        if (!labels_in_range(y, p.cols())) return prefix + direction + ": class index out of range";
        return "";
    };
    if (in.flag()) {
        const FVector losses_before(loss.sample_losses);
        const float data_loss_before = loss.data_loss;
        std::string message = sparse ? sparse_problem("forward") : "";
        if (!sparse && (y.rows() != p.rows() || y.cols() != p.cols())) message = "matmul: dimension mismatch";
        if (!message.empty()) {
            expect_failure(prefix + "calculate", message, [&] { (void)loss.calculate(p, y); });
            // A refused batch must leave both the per-sample losses and the mean of the previous
            // batch in place.
            check(identical(loss.sample_losses, losses_before) &&
                      std::memcmp(&loss.data_loss, &data_loss_before, sizeof data_loss_before) == 0,
                  prefix + "calculate", "loss state changed by a failure");
        } else {
            const float mean = loss.calculate(p, y);
            const FVector expected = reference_cross_entropy(p, y);
            check(same(loss.sample_losses, expected), prefix + "forward", "per-sample losses");
            check(same_value(mean, reference_mean(expected)) && same_value(loss.data_loss, mean), prefix + "calculate", "mean");
        }
    } else {
        const FMatrix dinputs_before(loss.dinputs);
        std::string message = sparse ? sparse_problem("backward") : "";
        // The most negative long has no negation, so a one-hot target holding it is refused, and
        // that comes ahead of the shape test. Class-index targets are not negated themselves, and
        // such a value there is already out of range.
        bool negatable = true;
        for (const long target : y.data) negatable = negatable && target != std::numeric_limits<long>::min();
        if (!sparse && !negatable) {
            message = prefix + "backward: target value out of range";
        } else if (!sparse && (y.rows() != p.rows() || y.cols() != p.cols())) {
            message = "inplace_matdiv: rows and cols are not the same'";
        }
        if (!message.empty()) {
            expect_failure(prefix + "backward", message, [&] { loss.backward(p, y); });
            check(identical(loss.dinputs, dinputs_before), prefix + "backward", "dinputs changed by a failure");
        } else {
            loss.backward(p, y);
            FMatrix expected(p);
            for (std::size_t i = 0; i < p.rows(); ++i) {
                for (std::size_t j = 0; j < p.cols(); ++j) {
                    const long target = sparse ? (static_cast<std::size_t>(y(i, 0)) == j ? 1 : 0) : y(i, j);
                    // The prediction is not clipped here, so a 0 gives an infinity or a NaN. The
                    // two divisions are rounded in this order: target 1, prediction 0.5 and 4 rows
                    // give -1 / 0.5 / 4 = -0.5. The target is negated as an integer, so 0 becomes
                    // +0.0f; negating a float would give -0.0f and change the result's sign bit.
                    expected(i, j) = negated_target(target) / p(i, j) / static_cast<float>(y.rows());
                }
            }
            check(same(loss.dinputs, expected), prefix + "backward", "gradient");
        }
    }
    check(identical(p, p_before) && identical(y, y_before), prefix, "argument changed");
}

void fuzz_output_stage(Network& net, Input& in) {
    const FMatrix scores = in.matrix();
    const LMatrix y = targets_for(in, scores.rows(), scores.cols());
    const FMatrix scores_before(scores);
    const LMatrix y_before(y);
    auto& stage = net.output_stage;
    const bool sparse = y.cols() == 1;
    const std::string name = "Activation_Softmax_Loss_CategoricalCrossentropy";
    if (in.flag()) {
        const FMatrix probabilities = reference_softmax(scores);
        std::string message;
        if (sparse && y.rows() != scores.rows()) {
            // forward delegates to the loss, so its refusals carry the loss's name; backward makes
            // its own tests and reports under the combined stage's name.
            message = "Loss_CategoricalCrossentrophy::forward: targets and predictions differ in rows";
        } else if (sparse && !labels_in_range(y, scores.cols())) {
            message = "Loss_CategoricalCrossentrophy::forward: class index out of range";
        } else if (!sparse && (y.rows() != scores.rows() || y.cols() != scores.cols())) {
            message = "matmul: dimension mismatch";
        }
        if (!message.empty()) {
            expect_failure(name + "::forward", message, [&] { (void)stage.forward(scores, y); });
        } else {
            const float mean = stage.forward(scores, y);
            check(same_value(mean, reference_mean(reference_cross_entropy(probabilities, y))), name + "::forward", "mean loss");
        }
        // The softmax runs before the targets are examined, so the probabilities must be stored
        // even when the loss then refuses the targets.
        check(same(stage.output, probabilities), name + "::forward", "probabilities");
    } else {
        const FMatrix dinputs_before(stage.dinputs);
        std::string message;
        if (sparse && y.rows() != scores.rows()) {
            message = name + "::backward: targets and predictions differ in rows";
        } else if (sparse && !labels_in_range(y, scores.cols())) {
            message = name + "::backward: class index out of range";
        } else if (!sparse && (y.rows() != scores.rows() || y.cols() != scores.cols())) {
            message = name + "::backward: dimension mismatch";
        }
        if (!message.empty()) {
            expect_failure(name + "::backward", message, [&] { stage.backward(scores, y); });
            check(identical(stage.dinputs, dinputs_before), name + "::backward", "dinputs changed by a failure");
        } else {
            stage.backward(scores, y);
            FMatrix expected(scores);
            for (std::size_t i = 0; i < scores.rows(); ++i) {
                for (std::size_t j = 0; j < scores.cols(); ++j) {
                    const float target = sparse ? (static_cast<std::size_t>(y(i, 0)) == j ? 1.0f : 0.0f)
                                                : static_cast<float>(y(i, j));
                    // The matrix passed in is taken as the probabilities themselves. With class
                    // indices only the true class's column is reduced by 1; with one-hot targets
                    // each column has its target subtracted. Each element is then divided by the
                    // row count: a true-class probability of 0.7 in a batch of 2 gives (0.7 - 1) /
                    // 2 = -0.15.
                    expected(i, j) = sparse && target == 0.0f ? expected(i, j) : expected(i, j) - target;
                    expected(i, j) = expected(i, j) / static_cast<float>(scores.rows());
                }
            }
            check(same(stage.dinputs, expected), name + "::backward", "gradient");
        }
    }
    check(identical(scores, scores_before) && identical(y, y_before), name, "argument changed");
}

void fuzz_regularization(Network& net, Input& in) {
    auto& layer = layer_of(net, in);
    // Each strength is 0 about half of the time, so the penalties are exercised separately and
    // together. The values stay on the layer for later calls.
    layer.weight_regularizer_l1 = in.flag() ? 0.0f : in.value();
    layer.weight_regularizer_l2 = in.flag() ? 0.0f : in.value();
    layer.bias_regularizer_l1 = in.flag() ? 0.0f : in.value();
    layer.bias_regularizer_l2 = in.flag() ? 0.0f : in.value();
    float expected = 0.0f;
    // A strength of 0 skips its term instead of multiplying by it, since 0 times an infinite sum
    // would turn the whole loss into NaN. The four terms are each summed on their own and then
    // added in this order, which fixes the rounding. A strength of 0.5 on weights {1, -3} adds 0.5
    // * 4 = 2.
    if (layer.weight_regularizer_l1 != 0.0f) {
        float sum = 0.0f;
        for (const float w : layer.weights.data) sum = (w < 0.0f ? -w : w) + sum;
        expected = expected + layer.weight_regularizer_l1 * sum;
    }
    if (layer.weight_regularizer_l2 != 0.0f) {
        float sum = 0.0f;
        for (const float w : layer.weights.data) sum = w * w + sum;
        expected = expected + layer.weight_regularizer_l2 * sum;
    }
    if (layer.bias_regularizer_l1 != 0.0f) {
        float sum = 0.0f;
        for (const float b : layer.biases.data) sum = (b < 0.0f ? -b : b) + sum;
        expected = expected + layer.bias_regularizer_l1 * sum;
    }
    if (layer.bias_regularizer_l2 != 0.0f) {
        float sum = 0.0f;
        for (const float b : layer.biases.data) sum = b * b + sum;
        expected = expected + layer.bias_regularizer_l2 * sum;
    }
    const auto before = layer;
    const float got = net.loss.regularization_loss(layer);
    check(same_value(got, expected) && same_value(net.loss.reg_loss, got), "Loss::regularization_loss", "value");
    check(identical(layer.weights, before.weights) && identical(layer.biases, before.biases), "Loss::regularization_loss",
          "layer changed");
}

void fuzz_optimizer_step(Network& net, Input& in) {
    const char* op = "Optimizer_Adam";
    // A new optimizer starts counting from 0, but the moments live in the layer and are kept.
    // Steps with fresh bias corrections on old moments are therefore part of what is tried.
    if (!net.optimizer || in.flag()) {
        const float lr = in.value(), decay = in.flag() ? 0.001f : in.value(), epsilon = in.flag() ? 1e-6f : in.value();
        const float beta_1 = in.flag() ? 0.9f : in.value(), beta_2 = in.flag() ? 0.999f : in.value();
        net.optimizer.emplace(lr, decay, epsilon, beta_1, beta_2);
        check(same_value(net.optimizer->current_learning_rate, lr) && net.optimizer->iterations == 0, op, "construction");
    }
    auto& adam = *net.optimizer;
    auto& layer = layer_of(net, in);

    const float rate_before = adam.current_learning_rate;
    adam.pre_update_params();
    // The rate is worked out from the initial learning rate each time and does not compound: with
    // a rate of 1, a decay of 0.001 and 1000 finished steps it is 0.5. A decay of 0 leaves the
    // current rate as it was.
    const float rate = adam.decay != 0.0f
                           ? adam.learning_rate * (1.0f / (1.0f + adam.decay * static_cast<float>(adam.iterations)))
                           : rate_before;
    check(same_value(adam.current_learning_rate, rate), "Optimizer_Adam::pre_update_params", "learning rate");

    const std::size_t R = layer.weights.rows(), C = layer.weights.cols(), N = layer.biases.size();
    // Half of the steps use drawn gradients, some of the wrong shape; the others use whatever
    // backward or the layer's construction left.
    if (in.flag()) {
        layer.dweights = in.matrix(in.extent_like(R), in.extent_like(C));
        layer.dbiases = in.vector(in.extent_like(N));
    }
    const auto before = layer;
    const char* update = "Optimizer_Adam::update_params";
    if (layer.dweights.rows() != R || layer.dweights.cols() != C || layer.dbiases.size() != N) {
        expect_failure(update, "Optimizer_Adam::update_params: gradients do not have the shapes of the parameters",
                       [&] { adam.update_params(layer); });
        // The shapes must be tested before the first write, because a refusal after updating the
        // weights would leave them out of step with the biases.
        check(identical(layer.weights, before.weights) && identical(layer.biases, before.biases) &&
                  identical(layer.weight_momentums, before.weight_momentums) &&
                  identical(layer.weight_cache, before.weight_cache) && identical(layer.bias_momentums, before.bias_momentums) &&
                  identical(layer.bias_cache, before.bias_cache),
              update, "layer changed by a failure");
    } else {
        // One element's step, in the documented order; the corrections are double precision.
        const double t = static_cast<double>(adam.iterations + 1);
        // The step number is one more than the finished steps, so it starts at 1; with 0 the
        // correction would be 1 - 1 = 0 and divide by zero. At the first step with beta_1 = 0.9
        // and zero moments, the momentum is a tenth of the gradient and dividing by 0.1 restores
        // the gradient's size.
        const double correction_1 = 1.0 - std::pow(static_cast<double>(adam.beta_1), t);
        const double correction_2 = 1.0 - std::pow(static_cast<double>(adam.beta_2), t);
        // The moments are updated before their corrected copies are taken, and the parameter moves
        // last. Corrected values are rounded back to float and not stored in the moments, or the
        // correction would build up from step to step.
        const auto step = [&](float& param, float& momentum, float& cache, float gradient) {
            momentum = momentum * adam.beta_1 + gradient * (1.0f - adam.beta_1);
            const auto m_hat = static_cast<float>(static_cast<double>(momentum) / correction_1);
            cache = cache * adam.beta_2 + (gradient * gradient) * (1.0f - adam.beta_2);
            const auto v_hat = static_cast<float>(static_cast<double>(cache) / correction_2);
            param = param - (m_hat * adam.current_learning_rate) / (std::sqrt(v_hat) + adam.epsilon);
        };
        auto expected = before;
        // Only the cache's shape is tested, but both moments are then started again from zero, so
        // momentum and cache have the same history. Weights and biases are handled independently.
        if (expected.weight_cache.rows() != R || expected.weight_cache.cols() != C) {
            expected.weight_momentums = FMatrix(R, C, 0.0f);
            expected.weight_cache = FMatrix(R, C, 0.0f);
        }
        if (expected.bias_cache.size() != N) {
            expected.bias_momentums = FVector(N, 0.0f);
            expected.bias_cache = FVector(N, 0.0f);
        }
        for (std::size_t k = 0; k < R * C; ++k) {
            step(expected.weights.data[k], expected.weight_momentums.data[k], expected.weight_cache.data[k],
                 expected.dweights.data[k]);
        }
        for (std::size_t k = 0; k < N; ++k) {
            step(expected.biases.data[k], expected.bias_momentums.data[k], expected.bias_cache.data[k], expected.dbiases.data[k]);
        }
        adam.update_params(layer);
        check(same(layer.weights, expected.weights) && same(layer.biases, expected.biases), update, "parameters");
        check(same(layer.weight_momentums, expected.weight_momentums) && same(layer.bias_momentums, expected.bias_momentums),
              update, "first moments");
        check(same(layer.weight_cache, expected.weight_cache) && same(layer.bias_cache, expected.bias_cache), update,
              "second moments");
        check(adam.weight_momentums_corrected.rows() == R && adam.weight_momentums_corrected.cols() == C &&
                  adam.bias_cache_corrected.size() == N,
              update, "scratch shapes");
    }
    const unsigned long iterations = adam.iterations;
    // The count advances even after a refused update, so the next step's learning rate and
    // corrections move on regardless.
    adam.post_update_params();
    check(adam.iterations == iterations + 1, "Optimizer_Adam::post_update_params", "step count");
}

void fuzz_spiral_data(Input& in) {
    const std::size_t points = in.extent(), classes = in.index(4);
    const std::size_t n = points * classes;
    FMatrix X = in.matrix(in.extent_like(n), in.extent_like(2));
    LMatrix y = in.labels(in.extent_like(n), in.index(3), 3);
    const LMatrix y_before(y);
    std::mt19937 predicted = utils::rng();
    neural_networks::create_spital_data(points, classes, X, y);
    const char* op = "create_spital_data";
    check(X.rows() == n && X.cols() == 2 && X.data.size() == 2 * n, op, "feature shape");
    // A label matrix with the right number of rows and at least one column keeps its shape, and
    // its further columns must keep their contents. With no points any column count is kept, 0
    // included. In the remaining cases the labels become a single column.
    const bool keeps_labels_shape = y_before.rows() == n && (n == 0 || y_before.cols() > 0);
    const std::size_t label_cols = keeps_labels_shape ? y_before.cols() : 1;
    check(y.rows() == n && y.cols() == label_cols && y.data.size() == n * label_cols, op, "label shape");
    for (std::size_t c = 0; c < classes; ++c) {
        for (std::size_t j = 0; j < points; ++j) {
            const std::size_t row = c * points + j;
            const float r = static_cast<float>(j) / static_cast<float>(points);
            // The angle parameter starts at 4 for class 0 and rises by 4 per class and by 1 along
            // an arm. For class 1 and point 3 of 6, r = 0.5 and t = 8.5, so the angle is 21.25.
            // Where values are rounded to float and where they stay double is part of the rule, as
            // the coordinates are compared bit for bit.
            const auto t = static_cast<float>(4.0 + static_cast<double>(r) + 4.0 * static_cast<double>(static_cast<float>(c)));
            // Each point takes two draws, x before y, in row order. Separate statements fix that
            // order, which one expression holding both draws might not.
            const float noise_x = std::uniform_real_distribution<float>(-0.15f, 0.15f)(predicted);
            const float noise_y = std::uniform_real_distribution<float>(-0.15f, 0.15f)(predicted);
            const auto x0 = static_cast<float>(static_cast<double>(r) * std::cos(2.5 * static_cast<double>(t)) +
                                               static_cast<double>(noise_x));
            const auto x1 = static_cast<float>(static_cast<double>(r) * std::sin(2.5 * static_cast<double>(t)) +
                                               static_cast<double>(noise_y));
            check(std::memcmp(&X(row, 0), &x0, sizeof x0) == 0 && std::memcmp(&X(row, 1), &x1, sizeof x1) == 0, op,
                  "coordinates");
            check(y(row, 0) == static_cast<long>(c), op, "label");
            for (std::size_t k = 1; k < label_cols; ++k) check(y(row, k) == y_before(row, k), op, "other label columns kept");
        }
    }
    check(predicted == utils::rng(), op, "number of draws");
}

void fuzz_runtime_settings(Input& in) {
    // These settings stay in force for the later calls of the same input, so operations that set
    // no team size of their own run under varied ones. With dynamic adjustment on, the runtime may
    // use fewer threads than asked for.
    omp_set_num_threads(in.threads());
    omp_set_dynamic(in.flag() ? 1 : 0);
}

}  // namespace

// libFuzzer looks for this function by its unmangled name and calls it many times in one process,
// so whatever outlives a call must be reset at the start. Otherwise a finding might depend on
// earlier inputs and fail to reproduce from its saved file alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Every input starts from the same runtime settings and the same generator state.
    omp_set_num_threads(1);
    omp_set_dynamic(0);
    // Random draws in this input must not depend on how many were made before it. 5489 is the
    // default seed of std::mt19937.
    utils::rng().seed(5489u);
    Input in(data, size);
    Network net;
    // The cap bounds the time one long input can take. Bytes are tested only between operations,
    // so the last one may run out midway and complete with lowest values.
    for (int calls = 0; calls < 64 && !in.exhausted(); ++calls) {
        // A byte modulo 22 slightly favours the low cases: 0 to 13 have 12 byte values each and 14
        // to 21 have 11. Changing the number of cases, or their order, gives saved inputs a new
        // meaning. The last three cases each split between two operations by a further flag.
        switch (in.op() % 22) {
            case 0: fuzz_matrix_shape_and_resize(in); break;
            case 1: fuzz_get_col(in); break;
            case 2: fuzz_random_draws(in); break;
            case 3: fuzz_vector_operations(in); break;
            case 4: fuzz_casts_and_eye(in); break;
            case 5: fuzz_products(in); break;
            case 6: fuzz_product_inside_region(in); break;
            case 7: fuzz_dispatch_table(in); break;
            case 8: fuzz_transpose_and_matdot_row(in); break;
            case 9: fuzz_broadcast_kernels(in); break;
            case 10: fuzz_broadcast_by_option(in); break;
            case 11: fuzz_divisions(in); break;
            case 12: fuzz_maps(in); break;
            case 13: fuzz_reductions(in); break;
            case 14: fuzz_new_layer(net, in); break;
            case 15: fuzz_dense_forward(net, in); break;
            case 16: fuzz_dense_backward(net, in); break;
            case 17: fuzz_relu(net, in); break;
            case 18: fuzz_softmax(net, in); break;
            case 19: in.flag() ? fuzz_cross_entropy(net, in) : fuzz_output_stage(net, in); break;
            case 20: in.flag() ? fuzz_regularization(net, in) : fuzz_optimizer_step(net, in); break;
            default: in.flag() ? fuzz_spiral_data(in) : fuzz_runtime_settings(in); break;
        }
    }
    return 0;
}
