// The matrix product in three kernels that give the same bits, the dispatch between them,
// transpose and the row-wise dot product.
//
//   matmul              serial kernel
//   matmul_rows_omp     OpenMP: the rows of the result are divided among the threads
//   matmul_collapse_omp OpenMP: the whole grid of result elements is divided among the threads
//   matmul_auto         picks one of the three from the result's size and the team size
//   matmul_auto_into, matmul_into, transpose_into
//                       the same into a result that keeps its storage from call to call
//   matmul_of_transpose_into
//                       transpose(a) . b, serial, with a read in place (no transposed copy)
//   matmul_by_transpose_into
//                       a . transpose(b), serial, with b read in place (no transposed copy)
//   matmul_auto_of_rows_into
//                       matmul_auto_into of chosen rows of a, each read where it lies (a
//                       batch of a table's rows, without gathering them first)
//
// For a (n, m) times b (m, p), every kernel computes each C(i, j) the same way: it starts at 0
// and receives the single-precision products a(i, k) * b(k, j) for k = 0, 1, ..., m - 1, in
// ascending k, each product rounded and then added on its own. Speed may come from doing
// independent elements at once, never from reordering one element's sum.
//
// All three kernels hand their elements to one blocked routine, detail::product_block, which
// computes a rectangle of C with vector registers: along j where the rectangle is wide, along i
// where it is narrow (widths 2 and 3 leave most lanes of a vector idle along j). A tall
// rectangle goes to the packed form (detail::packed_block): b copied into contiguous panels a
// cache block at a time, each element's sum carried across the blocks of k in C. Every lane
// does exactly what the plain loop does for its element, so the bits never depend on the
// blocking, the vector width or the team size.
#pragma once

#include <omp.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "containers/matrix.hpp"  // utils::Matrix
#include "containers/vector.hpp"  // utils::Vector, the result of matdot_row
#include "numerics/lanes.hpp"     // Float_Lanes and its loads and stores

namespace omp_config {

// May a new parallel region start here? Always outside an active region; inside one, only
// if the runtime would make one more level active (otherwise a nested region would run on
// a team of one and only cost its start-up).
inline bool omp_parallel_allowed() {
    if (!omp_in_parallel()) return true;
    return omp_get_active_level() < omp_get_max_active_levels();
}

}  // namespace omp_config

namespace numerics {

using utils::Matrix;
using utils::Vector;

namespace detail {

// The operands and result of one product, as flat row-major storage. a(i, k) is the left
// operand's element: a itself (n, m) row-major, or, with A_Transposed, read in place from the
// matrix whose transpose it is, held (m, n), so that a backward product needs no transposed copy.
// b(k, j) likewise: b itself (m, p), or, with B_Transposed, read in place from the matrix held
// (p, m). With A_Indexed, a's rows are rows of a larger matrix held elsewhere, named by row_index:
// row row_index[i] of the matrix held is a's row i, and each row is read where it lies (the kernels
// reach a row through a_at alone, and walk along it). Which storage holds an operand's element
// changes only where it is read, never a term or its order.
template <typename T, bool A_Transposed = false, bool B_Transposed = false, bool A_Indexed = false>
struct Product_View {
    static_assert(!(A_Transposed && A_Indexed), "the rows named are a's rows, read along k");
    const T* a;  // (n, m), or (m, n) with A_Transposed; with A_Indexed, the matrix whose rows it names
    const T* b;  // (m, p), or (p, m) with B_Transposed
    T* c;        // (n, p)
    std::size_t m;
    std::size_t p;
    std::size_t n;  // the result's rows, the row length of a held transposed
    const std::size_t* row_index = nullptr;  // with A_Indexed: for each row of a, its row in the matrix held

    using value_type = T;
    static constexpr bool a_transposed = A_Transposed;
    static constexpr bool b_transposed = B_Transposed;
    static constexpr bool a_indexed = A_Indexed;
    const T* a_at(std::size_t i, std::size_t k) const {
        if constexpr (A_Indexed) return a + row_index[i] * m + k;
        return A_Transposed ? a + k * n + i : a + i * m + k;
    }
    const T* b_at(std::size_t k, std::size_t j) const { return B_Transposed ? b + j * m + k : b + k * p + j; }
};

// C(i, j) for i in [i0, i1), j in [j0, j1), one element at a time: the form for element types
// without a vector path.
template <typename View>
void product_block_elementwise(const View& v, std::size_t i0, std::size_t i1, std::size_t j0,
                               std::size_t j1) {
    for (std::size_t i = i0; i < i1; ++i) {
        for (std::size_t j = j0; j < j1; ++j) {
            auto sum = typename View::value_type(0);
            for (std::size_t k = 0; k < v.m; ++k) sum = sum + *v.a_at(i, k) * *v.b_at(k, j);
            v.c[i * v.p + j] = sum;
        }
    }
}

// lanes * a(i, k), every lane times the one scalar. With AVX-512 the multiplication reads a(i, k)
// itself, broadcast from memory ({1to16}), which costs a load and no more; a separate broadcast
// instruction would take a slot of the floating-point pipes that the multiplications and
// additions fill (about a sixth of the tile's rate on this machine). The instruction is written
// out because the compiler merges the tile's loads of one a(i, k) into one broadcast; written
// out, its address stays the element's own (base and index, no copy of the pointer per use).
// It is the same rounded single-precision product as the operator. Elsewhere a broadcast is a
// plain load, done once per row.
__attribute__((always_inline)) inline Float_Lanes times_scalar(const Float_Lanes& lanes, const float* a_ik) {
#if defined(__AVX512F__)
    Float_Lanes product;
    __asm__("vmulps %2%{1to16%}, %1, %0" : "=v"(product) : "v"(lanes), "m"(*a_ik));
    return product;
#else
    return lanes * *a_ik;
#endif
}

// Rows [i, i + Rows) by columns [j, j + Vecs * float_lanes), vectorised along j: the Rows x Vecs
// accumulators stay in registers while k runs from 0 to m - 1; each step adds b(k, j..) * a(i, k)
// to them, as the plain loop adds it to its element. The loops over the tile's rows and vectors
// are unrolled by pragma in every tile here: at -O2 the compiler keeps them as loops, and the
// accumulators, indexed at run time, then live in memory (more than twice the instructions of the
// unrolled tile in a portable -O2 build).
//
// The view's members are read into locals first: a store of the result is a copy of bytes,
// which may write anything, so the compiler would otherwise load c and p again for every
// vector it stores.
template <std::size_t Rows, std::size_t Vecs, typename View>
void wide_tile(const View& v, std::size_t i, std::size_t j) {
    static_assert(!View::b_transposed, "a b held transposed has no rows to load: it is packed first");
    const std::size_t m = v.m, p = v.p;
    const std::size_t a_step = View::a_transposed ? v.n : 1;
    const float* a_rows[Rows];
    #pragma GCC unroll 16
    for (std::size_t r = 0; r < Rows; ++r) a_rows[r] = v.a_at(i + r, 0);
    const float* b_columns = v.b + j;
    float* c_tile = v.c + i * p + j;
    Float_Lanes acc[Rows][Vecs] = {};
    for (std::size_t k = 0; k < m; ++k) {
        const float* b_row = b_columns + k * p;
        Float_Lanes b_kj[Vecs];
        #pragma GCC unroll 16
        for (std::size_t u = 0; u < Vecs; ++u) b_kj[u] = load_lanes(b_row + u * float_lanes);
        #pragma GCC unroll 16
        for (std::size_t r = 0; r < Rows; ++r) {
            const float* a_ik = a_rows[r] + k * a_step;  // a scalar operand meets every lane
            #pragma GCC unroll 16
            for (std::size_t u = 0; u < Vecs; ++u) acc[r][u] = acc[r][u] + times_scalar(b_kj[u], a_ik);
        }
    }
    #pragma GCC unroll 16
    for (std::size_t r = 0; r < Rows; ++r) {
        #pragma GCC unroll 16
        for (std::size_t u = 0; u < Vecs; ++u) store_lanes(c_tile + r * p + u * float_lanes, acc[r][u]);
    }
}

// Up to wide_rows rows of the tile; the row count is a template argument so that the
// accumulators stay in registers.
inline constexpr std::size_t wide_rows = 4;
inline constexpr std::size_t wide_vecs = 4;

template <std::size_t Vecs, typename View>
void wide_rows_of(const View& v, std::size_t i0, std::size_t i1, std::size_t j) {
    std::size_t i = i0;
    for (; i + wide_rows <= i1; i += wide_rows) wide_tile<wide_rows, Vecs>(v, i, j);
    switch (i1 - i) {
        case 3: wide_tile<3, Vecs>(v, i, j); break;
        case 2: wide_tile<2, Vecs>(v, i, j); break;
        case 1: wide_tile<1, Vecs>(v, i, j); break;
        default: break;
    }
}

// Columns [j0, j1) with j1 - j0 a multiple of float_lanes: panels of wide_vecs vectors, each
// panel walked down all rows while its part of b is still in cache.
template <typename View>
void wide_block(const View& v, std::size_t i0, std::size_t i1, std::size_t j0,
                       std::size_t j1) {
    const std::size_t panel = wide_vecs * float_lanes;
    std::size_t j = j0;
    for (; j + panel <= j1; j += panel) wide_rows_of<wide_vecs>(v, i0, i1, j);
    switch ((j1 - j) / float_lanes) {
        case 3: wide_rows_of<3>(v, i0, i1, j); break;
        case 2: wide_rows_of<2>(v, i0, i1, j); break;
        case 1: wide_rows_of<1>(v, i0, i1, j); break;
        default: break;
    }
}

// Products of few terms (m from 1 to few_terms: the spiral's 2 inputs and 3 classes). A
// register tile that walks k would spend more on starting and storing its accumulators than
// on its m products; here a panel's m rows of b stay in registers while the rows of the result
// go by, and each row takes its m values of a once and forms each vector of the panel in one
// expression: 0 plus the products in ascending k, each rounded, then added.
inline constexpr std::size_t few_terms = 4;

// Vectors per panel: b's K x Vecs vectors, a row's K values of a, the sum and a product fit the
// registers (16 with SSE and AVX, 32 with AVX-512).
template <std::size_t K>
constexpr std::size_t few_terms_vecs() {
#if defined(__AVX512F__)
    return 4;
#else
    return K <= 2 ? 4 : K == 3 ? 3 : 2;
#endif
}

// Rows [i0, i1) by columns [j, j + Vecs * float_lanes), K terms. The view's members are read
// into locals first, as in wide_tile.
template <std::size_t K, std::size_t Vecs, typename View>
void few_terms_panel(const View& v, std::size_t i0, std::size_t i1, std::size_t j) {
    static_assert(!View::b_transposed, "a b held transposed has no rows to load: its rows are copied first");
    const std::size_t p = v.p;
    const std::size_t a_step = View::a_transposed ? v.n : 1;
    Float_Lanes b_kj[K][Vecs];
    #pragma GCC unroll 16
    for (std::size_t k = 0; k < K; ++k) {
        #pragma GCC unroll 16
        for (std::size_t u = 0; u < Vecs; ++u) b_kj[k][u] = load_lanes(v.b + k * p + j + u * float_lanes);
    }
    float* c_panel = v.c + j;
    for (std::size_t i = i0; i < i1; ++i) {
        const float* a_row = v.a_at(i, 0);
        float a_ik[K];
        #pragma GCC unroll 16
        for (std::size_t k = 0; k < K; ++k) a_ik[k] = a_row[k * a_step];
        float* c_row = c_panel + i * p;
        #pragma GCC unroll 16
        for (std::size_t u = 0; u < Vecs; ++u) {
            Float_Lanes sum = Float_Lanes{} + b_kj[0][u] * a_ik[0];
            #pragma GCC unroll 16
            for (std::size_t k = 1; k < K; ++k) sum = sum + b_kj[k][u] * a_ik[k];
            store_lanes(c_row + u * float_lanes, sum);
        }
    }
}

// Columns [j0, j1), a multiple of float_lanes, of a product of K terms: panels of
// few_terms_vecs<K>() vectors, then single vectors.
template <std::size_t K, typename View>
void few_terms_columns(const View& v, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    constexpr std::size_t vecs = few_terms_vecs<K>();
    std::size_t j = j0;
    for (; j + vecs * float_lanes <= j1; j += vecs * float_lanes) few_terms_panel<K, vecs>(v, i0, i1, j);
    for (; j < j1; j += float_lanes) few_terms_panel<K, 1>(v, i0, i1, j);
}

template <typename View>
void few_terms_block(const View& v, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    static_assert(few_terms == 4, "the switch below names every number of terms up to few_terms");
    switch (v.m) {
        case 1: few_terms_columns<1>(v, i0, i1, j0, j1); break;
        case 2: few_terms_columns<2>(v, i0, i1, j0, j1); break;
        case 3: few_terms_columns<3>(v, i0, i1, j0, j1); break;
        default: few_terms_columns<4>(v, i0, i1, j0, j1); break;
    }
}

// Lane c of one result of a transpose stage: the stage swaps the off-diagonal Block x Block
// sub-blocks between rows r and r + Block (r with bit Block clear). Indices from float_lanes
// on name lanes of the second operand, row r + Block.
template <std::size_t Block, bool Second_Row>
Lane_Indices transpose_stage_indices() {
    Lane_Indices indices;
    for (std::size_t c = 0; c < float_lanes; ++c) {
        const bool high = (c & Block) != 0;
        const std::size_t from = Second_Row ? (high ? float_lanes + c : c + Block) : (high ? float_lanes + c - Block : c);
        indices[c] = static_cast<std::int32_t>(from);
    }
    return indices;
}

// x[r][c] becomes x[c][r]: log2(float_lanes) stages of two-operand lane shuffles. Values are
// only moved, never computed.
template <std::size_t Block = float_lanes / 2>
__attribute__((always_inline)) inline void transpose_lanes(Float_Lanes (&x)[float_lanes]) {
    for (std::size_t r = 0; r < float_lanes; ++r) {
        if ((r & Block) != 0) continue;
        const Float_Lanes first = x[r], second = x[r + Block];
        x[r] = __builtin_shuffle(first, second, transpose_stage_indices<Block, false>());
        x[r + Block] = __builtin_shuffle(first, second, transpose_stage_indices<Block, true>());
    }
    if constexpr (Block > 1) transpose_lanes<Block / 2>(x);
}

// The narrow form: Vecs * float_lanes rows [i, i + rows) by Cols columns [j, j + Cols),
// vectorised along i. A chunk of k at a time, a(i.., k) is first copied into column form
// (lane r of packed[k][u] holds a(i + u * float_lanes + r, k)); lanes past the last row hold 0
// and are never stored. Each step adds a(i.., k) * b(k, j) to the accumulators, ascending k.
inline constexpr std::size_t narrow_vecs = 4;
inline constexpr std::size_t narrow_cols = 4;
inline constexpr std::size_t narrow_k_chunk = 2 * float_lanes;

// Rows [i, i + rows) (at most float_lanes), terms [k0, k0 + chunk) of a, into column form,
// packed[kk * Stride] for term k0 + kk. A full square of float_lanes rows and terms is loaded as
// rows and transposed in registers; a partial one is copied element by element. The stride
// (the tile's vectors) is a template argument: left to the compiler's cloning, one shared copy
// of a variable stride served every tile once the tiles changed around it, and the narrow
// products ran 1.2 to 1.3 x slower with AVX-512.
template <std::size_t Stride, typename View>
void pack_columns(const View& v, std::size_t i, std::size_t rows, std::size_t k0, std::size_t chunk,
                  Float_Lanes* packed) {
    static_assert(!View::a_transposed, "an a held transposed is read in place (narrow_tile_in_place)");
    constexpr std::size_t stride = Stride;
    std::size_t kk = 0;
#if defined(__GNUC__) && !defined(__clang__)
    if (rows == float_lanes) {
        for (; kk + float_lanes <= chunk; kk += float_lanes) {
            Float_Lanes square[float_lanes];
            for (std::size_t r = 0; r < float_lanes; ++r) square[r] = load_lanes(v.a_at(i + r, k0 + kk));
            transpose_lanes(square);
            for (std::size_t c = 0; c < float_lanes; ++c) packed[(kk + c) * stride] = square[c];
        }
    }
#endif
    for (; kk < chunk; ++kk) {
        Float_Lanes column = {};
        for (std::size_t r = 0; r < rows; ++r) column[r] = *v.a_at(i + r, k0 + kk);
        packed[kk * stride] = column;
    }
}

// The tile's sums into columns [j, j + Cols) of rows [i, i + rows) of c (row length p). Each
// column's vectors go through a buffer first: their lanes read one by one at indices known only
// at run time kept the accumulators of the in-place tile in memory throughout (in the packing
// tile below, whose accumulators wait for the packing anyway, the buffer measured slower).
template <std::size_t Vecs, std::size_t Cols>
__attribute__((always_inline)) inline void store_narrow_tile(float* c, std::size_t p, std::size_t i, std::size_t rows,
                                                             std::size_t j, const Float_Lanes (&acc)[Cols][Vecs]) {
    #pragma GCC unroll 16
    for (std::size_t col = 0; col < Cols; ++col) {
        float column[Vecs * float_lanes];
        #pragma GCC unroll 16
        for (std::size_t u = 0; u < Vecs; ++u) store_lanes(column + u * float_lanes, acc[col][u]);
        for (std::size_t r = 0; r < rows; ++r) c[(i + r) * p + j + col] = column[r];
    }
}

// The narrow form of an a held transposed: each column of a is a row of the matrix held, whose
// lanes are loaded in place at each k; nothing is packed. Whole: the tile's rows fill all its
// vectors, so no load is partial.
template <std::size_t Vecs, std::size_t Cols, bool Whole, typename View>
void narrow_tile_in_place(const View& v, std::size_t i, std::size_t rows, std::size_t j) {
    static_assert(View::a_transposed, "only a held transposed has the columns of a as rows");
    const std::size_t m = v.m, p = v.p, held_row = v.n;
    const float* a_columns = v.a + i;  // a(i, k) is held at (k, i)
    const float* b_row = v.b + j;
    Float_Lanes acc[Cols][Vecs] = {};
    for (std::size_t k = 0; k < m; ++k) {
        const float* a_column = a_columns + k * held_row;
        Float_Lanes a_ik[Vecs];
        #pragma GCC unroll 16
        for (std::size_t u = 0; u < Vecs; ++u) {
            const std::size_t first = u * float_lanes;
            a_ik[u] = Whole || rows - first >= float_lanes ? load_lanes(a_column + first)
                                                           : load_first_lanes(a_column + first, rows - first);
        }
        #pragma GCC unroll 16
        for (std::size_t col = 0; col < Cols; ++col) {
            const float b_kj = b_row[k * p + col];
            #pragma GCC unroll 16
            for (std::size_t u = 0; u < Vecs; ++u) acc[col][u] = acc[col][u] + b_kj * a_ik[u];
        }
    }
    store_narrow_tile(v.c, p, i, rows, j, acc);
}

template <std::size_t Vecs, std::size_t Cols, typename View>
void narrow_tile(const View& v, std::size_t i, std::size_t rows, std::size_t j) {
    if constexpr (View::a_transposed) {
        if (rows == Vecs * float_lanes) {
            narrow_tile_in_place<Vecs, Cols, true>(v, i, rows, j);
        } else {
            narrow_tile_in_place<Vecs, Cols, false>(v, i, rows, j);
        }
    } else {
        Float_Lanes packed[narrow_k_chunk][Vecs];
        Float_Lanes acc[Cols][Vecs] = {};
        for (std::size_t k0 = 0; k0 < v.m; k0 += narrow_k_chunk) {
            const std::size_t chunk = v.m - k0 < narrow_k_chunk ? v.m - k0 : narrow_k_chunk;
            #pragma GCC unroll 16
            for (std::size_t u = 0; u < Vecs; ++u) {
                const std::size_t first = u * float_lanes;
                const std::size_t count = rows - first < float_lanes ? rows - first : float_lanes;
                pack_columns<Vecs>(v, i + first, count, k0, chunk, &packed[0][u]);
            }
            for (std::size_t kk = 0; kk < chunk; ++kk) {
                #pragma GCC unroll 16
                for (std::size_t col = 0; col < Cols; ++col) {
                    const float b_kj = *v.b_at(k0 + kk, j + col);
                    #pragma GCC unroll 16
                    for (std::size_t u = 0; u < Vecs; ++u) acc[col][u] = acc[col][u] + b_kj * packed[kk][u];
                }
            }
        }
        #pragma GCC unroll 16
        for (std::size_t col = 0; col < Cols; ++col) {
            for (std::size_t r = 0; r < rows; ++r) v.c[(i + r) * v.p + j + col] = acc[col][r / float_lanes][r % float_lanes];
        }
    }
}

template <std::size_t Vecs, typename View>
void narrow_columns_of(const View& v, std::size_t i, std::size_t rows, std::size_t j0,
                       std::size_t j1) {
    std::size_t j = j0;
    for (; j + narrow_cols <= j1; j += narrow_cols) narrow_tile<Vecs, narrow_cols>(v, i, rows, j);
    switch (j1 - j) {
        case 3: narrow_tile<Vecs, 3>(v, i, rows, j); break;
        case 2: narrow_tile<Vecs, 2>(v, i, rows, j); break;
        case 1: narrow_tile<Vecs, 1>(v, i, rows, j); break;
        default: break;
    }
}

// Columns [j0, j1), fewer than float_lanes of them: row tiles of up to narrow_vecs vectors.
template <typename View>
void narrow_block(const View& v, std::size_t i0, std::size_t i1, std::size_t j0,
                         std::size_t j1) {
    const std::size_t tile_rows = narrow_vecs * float_lanes;
    for (std::size_t i = i0; i < i1; i += tile_rows) {
        const std::size_t rows = i1 - i < tile_rows ? i1 - i : tile_rows;
        switch ((rows + float_lanes - 1) / float_lanes) {
            case 1: narrow_columns_of<1>(v, i, rows, j0, j1); break;
            case 2: narrow_columns_of<2>(v, i, rows, j0, j1); break;
            case 3: narrow_columns_of<3>(v, i, rows, j0, j1); break;
            default: narrow_columns_of<narrow_vecs>(v, i, rows, j0, j1); break;
        }
    }
}

// The packed form of the wide path, for rectangles tall enough to reuse a packed panel. b is
// copied block by block (k_block terms by column_block columns) into panels of packed_vecs
// vectors, each panel's rows contiguous, so the tile reads b sequentially, while the tile's
// rows of a stay in the first-level cache. The blocks are large (512 terms by 1024 columns,
// 2 MB, twice this machine's second-level cache): every block of terms costs a pass over C,
// each element read and written, and at 1024^3 those passes cost more than a panel streamed
// from the third level, which the hardware's prefetch keeps ahead of the tile (measured: 512 x
// 1024 about 1.1 x the 1024^3 rate of 256 x 512, and no slower at the smaller shapes). An
// element's sum crosses the k blocks in C itself: the first block starts its accumulators at
// 0, every later block starts them from the sum C holds and adds its terms, ascending k, so
// each element still receives exactly the terms of the plain loop in the plain order.
//
// The tile is packed_rows x packed_vecs accumulators: 24 of the 32 vector registers of
// AVX-512, 12 of the 16 of AVX and SSE, leaving room for the panel's row and a(i, k).
#if defined(__AVX512F__)
inline constexpr std::size_t packed_vecs = 4;
#else
inline constexpr std::size_t packed_vecs = 2;
#endif
inline constexpr std::size_t packed_rows = 6;
inline constexpr std::size_t panel_width = packed_vecs * float_lanes;
inline constexpr std::size_t k_block = 512;
// With fewer terms than this, b is a few rows that the first-level cache keeps anyway, and
// the copy would cost more than it saves.
inline constexpr std::size_t packed_min_terms = 16;
inline constexpr std::size_t column_block = 1024;  // a whole number of panels for every lane count
static_assert(column_block % panel_width == 0, "a column block is made of whole panels");

// The packed block of b: one buffer per thread, grown to the largest block it has held.
inline std::vector<Float_Lanes>& packed_panels() {
    thread_local std::vector<Float_Lanes> panels;
    return panels;
}

// The rows of a b held transposed with few terms: one buffer per thread, as the panels.
inline std::vector<float>& few_term_rows() {
    thread_local std::vector<float> rows;
    return rows;
}

// Columns [first, first + count) of a panel, as vectors: the last vector ends inside the
// panel's columns when count is not a multiple of float_lanes.
inline std::size_t vectors_for(std::size_t count) { return (count + float_lanes - 1) / float_lanes; }

// b(k0 .. k0 + kc, j0 .. j0 + width) into panels: panel q holds columns [q * panel_width, ...)
// as kc rows of (up to) packed_vecs vectors; the last panel is narrower when width ends inside
// it, and its last vector is filled with 0 past the last column. Values are only moved.
//
// A b held transposed gives each panel column as a contiguous run of terms: the column is
// copied down the panel's rows, and the lanes past the last column are set to 0 row by row.
template <typename View>
void pack_panels(const View& v, std::size_t k0, std::size_t kc, std::size_t j0,
                        std::size_t width, Float_Lanes* panels) {
    for (std::size_t first = 0; first < width; first += panel_width) {
        const std::size_t count = width - first < panel_width ? width - first : panel_width;
        const std::size_t full = count / float_lanes, vecs = vectors_for(count);
        Float_Lanes* panel = panels + first / float_lanes * kc;
        if constexpr (View::b_transposed) {
            if (full < vecs) {
                for (std::size_t k = 0; k < kc; ++k) panel[k * vecs + full] = Float_Lanes{};
            }
            float* panel_floats = reinterpret_cast<float*>(panel);
            const std::size_t row_floats = vecs * float_lanes;
            for (std::size_t col = 0; col < count; ++col) {
                const float* b_column = v.b_at(k0, j0 + first + col);
                for (std::size_t k = 0; k < kc; ++k) panel_floats[k * row_floats + col] = b_column[k];
            }
            continue;
        }
        for (std::size_t k = 0; k < kc; ++k) {
            const float* b_row = v.b + (k0 + k) * v.p + j0 + first;
            for (std::size_t u = 0; u < full; ++u) panel[k * vecs + u] = load_lanes(b_row + u * float_lanes);
            if (full < vecs) panel[k * vecs + full] = load_first_lanes(b_row + full * float_lanes, count % float_lanes);
        }
    }
}

// Rows [i, i + Rows) by one panel of Vecs vectors at columns [j, j + count), terms
// [k0, k0 + kc). The last vector holds count - (Vecs - 1) * float_lanes columns.
template <std::size_t Rows, std::size_t Vecs, typename View>
void packed_tile(const View& v, std::size_t i, std::size_t j, std::size_t count, std::size_t k0,
                 std::size_t kc, const float* panel) {
    const std::size_t last_lanes = count - (Vecs - 1) * float_lanes;
    // The first block starts the sums at 0, a later one carries on those C holds. Each
    // accumulator is chosen whole, so that all of them stay in registers.
    const bool carry = k0 != 0;
    Float_Lanes acc[Rows][Vecs];
    #pragma GCC unroll 16
    for (std::size_t r = 0; r < Rows; ++r) {
        const float* c_row = v.c + (i + r) * v.p + j;
        #pragma GCC unroll 16
        for (std::size_t u = 0; u + 1 < Vecs; ++u) acc[r][u] = carry ? load_lanes(c_row + u * float_lanes) : Float_Lanes{};
        acc[r][Vecs - 1] = carry ? load_first_lanes(c_row + (Vecs - 1) * float_lanes, last_lanes) : Float_Lanes{};
    }
    // The tile's rows of a, and the step from a(i, k) to a(i, k + 1).
    const float* a_rows[Rows];
    #pragma GCC unroll 16
    for (std::size_t r = 0; r < Rows; ++r) a_rows[r] = v.a_at(i + r, k0);
    const std::size_t a_step = View::a_transposed ? v.n : 1;
    for (std::size_t k = 0; k < kc; ++k) {
        const float* b_kj = panel + k * Vecs * float_lanes;
        #pragma GCC unroll 16
        for (std::size_t r = 0; r < Rows; ++r) {
            const float* a_ik = a_rows[r] + k * a_step;
            #pragma GCC unroll 16
            for (std::size_t u = 0; u < Vecs; ++u) acc[r][u] = acc[r][u] + times_scalar(load_lanes(b_kj + u * float_lanes), a_ik);
        }
    }
    #pragma GCC unroll 16
    for (std::size_t r = 0; r < Rows; ++r) {
        float* c_row = v.c + (i + r) * v.p + j;
        #pragma GCC unroll 16
        for (std::size_t u = 0; u + 1 < Vecs; ++u) store_lanes(c_row + u * float_lanes, acc[r][u]);
        if (last_lanes == float_lanes) {
            store_lanes(c_row + (Vecs - 1) * float_lanes, acc[r][Vecs - 1]);
        } else {
            store_first_lanes(c_row + (Vecs - 1) * float_lanes, acc[r][Vecs - 1], last_lanes);
        }
    }
}

template <std::size_t Rows, typename View>
void packed_rows_by_panel(const View& v, std::size_t i, std::size_t j, std::size_t count,
                          std::size_t k0, std::size_t kc, const float* panel) {
    static_assert(packed_vecs == 2 || packed_vecs == 4, "the switch below names every panel width");
    switch (vectors_for(count)) {
        case 1: packed_tile<Rows, 1>(v, i, j, count, k0, kc, panel); break;
        case 2: packed_tile<Rows, 2>(v, i, j, count, k0, kc, panel); break;
#if defined(__AVX512F__)
        case 3: packed_tile<Rows, 3>(v, i, j, count, k0, kc, panel); break;
        case 4: packed_tile<Rows, 4>(v, i, j, count, k0, kc, panel); break;
#endif
        default: break;
    }
}

// Columns [j0, j1), and m > 0.
template <typename View>
void packed_block(const View& v, std::size_t i0, std::size_t i1, std::size_t j0,
                         std::size_t j1) {
    std::vector<Float_Lanes>& panels = packed_panels();
    // The terms in blocks of equal length, none longer than k_block: a short last block would
    // cost a pass over C for a few terms.
    const std::size_t k_blocks = (v.m + k_block - 1) / k_block;
    const std::size_t k_step = (v.m + k_blocks - 1) / k_blocks;
    for (std::size_t jc = j0; jc < j1; jc += column_block) {
        const std::size_t width = j1 - jc < column_block ? j1 - jc : column_block;
        for (std::size_t k0 = 0; k0 < v.m; k0 += k_step) {
            const std::size_t kc = v.m - k0 < k_step ? v.m - k0 : k_step;
            const std::size_t needed = kc * vectors_for(width);
            if (panels.size() < needed) panels.resize(needed);
            // b's rows are already the one panel the block needs when they are whole vectors
            // no wider than a panel: the tiles read them in place.
            const bool rows_are_the_panel = !View::b_transposed && jc == 0 && width == v.p && v.p <= panel_width &&
                                            v.p % float_lanes == 0;
            if (!rows_are_the_panel) pack_panels(v, k0, kc, jc, width, panels.data());
            for (std::size_t i = i0; i < i1; i += packed_rows) {
                const std::size_t rows = i1 - i < packed_rows ? i1 - i : packed_rows;
                for (std::size_t first = 0; first < width; first += panel_width) {
                    const std::size_t count = width - first < panel_width ? width - first : panel_width;
                    const float* panel = rows_are_the_panel
                                             ? v.b + k0 * v.p
                                             : reinterpret_cast<const float*>(panels.data() + first / float_lanes * kc);
                    switch (rows) {
                        case 6: packed_rows_by_panel<6>(v, i, jc + first, count, k0, kc, panel); break;
                        case 5: packed_rows_by_panel<5>(v, i, jc + first, count, k0, kc, panel); break;
                        case 4: packed_rows_by_panel<4>(v, i, jc + first, count, k0, kc, panel); break;
                        case 3: packed_rows_by_panel<3>(v, i, jc + first, count, k0, kc, panel); break;
                        case 2: packed_rows_by_panel<2>(v, i, jc + first, count, k0, kc, panel); break;
                        default: packed_rows_by_panel<1>(v, i, jc + first, count, k0, kc, panel); break;
                    }
                }
            }
        }
    }
}

// C(i, j) for i in [i0, i1), j in [j0, j1): whole vectors of columns along j, the remaining
// columns (fewer than a vector) along i. A rectangle of a few rows reads b straight from its
// rows, since a packed copy would serve it only once. The packed path also takes remaining
// columns that fill at least half a vector (the 10 classes of a table against 16 lanes), as
// a partial vector, which beats the narrow form there. A b held transposed has no rows to read
// as vectors, so its wide columns go through the packed copy, or, with fewer terms than the
// packed form needs, through a copy of its few columns as rows.
template <typename View>
void product_block(const View& v, std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
    if (i0 >= i1 || j0 >= j1) return;
    if (v.m == 0) {
        // No terms: each element is its starting 0. The tiles would offset operands that may
        // hold no storage at all.
        for (std::size_t i = i0; i < i1; ++i) {
            for (std::size_t j = j0; j < j1; ++j) v.c[i * v.p + j] = typename View::value_type(0);
        }
        return;
    }
    if constexpr (std::is_same_v<typename View::value_type, float>) {
        std::size_t j_wide = j0 + (j1 - j0) / float_lanes * float_lanes;
        if constexpr (View::b_transposed) {
            if (v.m < packed_min_terms) {
                // Few terms: a packed panel would serve only those, and the tiles that read b's
                // rows do better; the few columns of b held transposed are its rows, copied.
                std::vector<float>& rows = few_term_rows();
                rows.resize(v.m * v.p);
                for (std::size_t j = 0; j < v.p; ++j) {
                    for (std::size_t k = 0; k < v.m; ++k) rows[k * v.p + j] = *v.b_at(k, j);
                }
                const Product_View<float, View::a_transposed, false, View::a_indexed> rows_view{
                    v.a, rows.data(), v.c, v.m, v.p, v.n, v.row_index};
                product_block(rows_view, i0, i1, j0, j1);
                return;
            }
            if (2 * (j1 - j_wide) >= float_lanes) j_wide = j1;
            packed_block(v, i0, i1, j0, j_wide);
        } else if (i1 - i0 > packed_rows && v.m >= packed_min_terms) {
            // A held transposed reads its few last columns' rows in place (the narrow form)
            // rather than in a partial vector of the packed path.
            const bool narrow_in_place = View::a_transposed && j1 - j_wide <= narrow_cols;
            if (2 * (j1 - j_wide) >= float_lanes && !narrow_in_place) j_wide = j1;
            packed_block(v, i0, i1, j0, j_wide);
        } else if (v.m >= 1 && v.m <= few_terms) {
            few_terms_block(v, i0, i1, j0, j_wide);
        } else {
            wide_block(v, i0, i1, j0, j_wide);
        }
        narrow_block(v, i0, i1, j_wide, j1);
    } else {
        product_block_elementwise(v, i0, i1, j0, j1);
    }
}

// The elements [begin, end) of C in row-major order (element L is C(L / p, L mod p)): a
// partial first row, the whole rows, a partial last row. Never inlined: called, it leaves the
// collapsed loop of its kernel a body the compiler can see is empty after the first iteration,
// and the loop's remaining iterations go; inlined, GCC 12 kept them as a counting loop over
// every element of the result (3 instructions each, 8 % of the spiral run's).
template <typename View>
__attribute__((noinline)) void product_of_elements(const View& v, std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    std::size_t i = begin / v.p;
    const std::size_t j = begin % v.p;
    if (j != 0) {
        const std::size_t row_end = (i + 1) * v.p < end ? (i + 1) * v.p : end;
        product_block(v, i, i + 1, j, j + (row_end - begin));
        begin = row_end;
        ++i;
    }
    const std::size_t full_rows_end = end / v.p;
    if (i < full_rows_end) {
        product_block(v, i, full_rows_end, 0, v.p);
        i = full_rows_end;
    }
    if (i * v.p >= begin && i * v.p < end) product_block(v, i, i + 1, 0, end - i * v.p);
}

// The block of iterations [begin, end) that thread w of a team of t owns under a static
// schedule without chunk size: q = N / t, r = N mod t; the first r threads take q + 1. This
// is the division of GCC's and of LLVM's OpenMP runtimes; on a runtime that divided
// otherwise, the reference tests of the parallel kernels fail.
struct Static_Share {
    std::size_t begin;
    std::size_t end;
};

inline Static_Share static_share(std::size_t N, std::size_t t, std::size_t w) {
    const std::size_t q = N / t, r = N % t;
    const std::size_t begin = w < r ? w * (q + 1) : w * q + r;
    return {begin, begin + (w < r ? q + 1 : q)};
}

// The calling thread's share of N iterations in the innermost enclosing region.
inline Static_Share this_threads_share(std::size_t N) {
    return static_share(N, static_cast<std::size_t>(omp_get_num_threads()),
                        static_cast<std::size_t>(omp_get_thread_num()));
}

template <typename T>
Product_View<T> view_of(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    return {a.data.data(), b.data.data(), c.data.data(), a.cols(), b.cols(), a.rows()};
}

// Gives c the shape (n, p) of the product a . b, after the checks. Every kernel writes every
// element of the result, so storage kept from an earlier result of the same size is reused
// as it stands, and a larger or smaller one is resized without being cleared.
template <typename T>
Product_View<T> shaped_product(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c, const char* mismatch) {
    if (a.cols() != b.rows()) throw std::runtime_error(mismatch);
    if (&c == &a || &c == &b) throw std::runtime_error("matmul: the result cannot be one of the operands");
    c.resize(a.rows(), b.cols(), T(0));
    return view_of(a, b, c);
}

template <typename T>
void matmul_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    product_block(shaped_product(a, b, c, "matmul: dimension mismatch"), 0, a.rows(), 0, b.cols());
}

// transpose(a) . b into c, a read in place: a (m, n), b (m, p), c (n, p).
template <typename T>
void matmul_of_transpose_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    if (a.rows() != b.rows()) throw std::runtime_error("matmul: dimension mismatch");
    if (&c == &a || &c == &b) throw std::runtime_error("matmul: the result cannot be one of the operands");
    c.resize(a.cols(), b.cols(), T(0));
    const Product_View<T, true> view{a.data.data(), b.data.data(), c.data.data(), a.rows(), b.cols(), a.cols()};
    product_block(view, 0, a.cols(), 0, b.cols());
}

// a . transpose(b) into c, b read in place: a (n, m), b (p, m), c (n, p).
template <typename T>
void matmul_by_transpose_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    if (a.cols() != b.cols()) throw std::runtime_error("matmul: dimension mismatch");
    if (&c == &a || &c == &b) throw std::runtime_error("matmul: the result cannot be one of the operands");
    c.resize(a.rows(), b.rows(), T(0));
    const Product_View<T, false, true> view{a.data.data(), b.data.data(), c.data.data(), a.cols(), b.rows(), a.rows()};
    product_block(view, 0, a.rows(), 0, b.rows());
}

template <typename View>
void rows_omp_product(const View& view) {
    const std::size_t n = view.n, p = view.p;
    bool share_done = false;
#pragma omp parallel for schedule(static) firstprivate(share_done)
    for (std::size_t i = 0; i < n; ++i) {
        if (share_done) continue;
        const Static_Share rows = this_threads_share(n);
        product_block(view, rows.begin, rows.end, 0, p);
        share_done = true;
    }
}

template <typename View>
void collapse_omp_product(const View& view) {
    const std::size_t n = view.n, p = view.p;
    bool share_done = false;
#pragma omp parallel for collapse(2) schedule(static) firstprivate(share_done)
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < p; ++j) {
            if (share_done) continue;
            const Static_Share elements = this_threads_share(n * p);
            product_of_elements(view, elements.begin, elements.end);
            share_done = true;
        }
    }
}

template <typename T>
void matmul_rows_omp_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    rows_omp_product(shaped_product(a, b, c, "matmul_rows_omp: dim mismatch"));
}

template <typename T>
void matmul_collapse_omp_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    collapse_omp_product(shaped_product(a, b, c, "matmul_collapse_omp: dim mismatch"));
}

// The checks of a product of chosen rows of a: every row named lies in a (none is read
// outside it), and the result is neither operand.
template <typename T>
void check_rows_product(const Matrix<T>& a, const std::vector<std::size_t>& rows, const Matrix<T>& b,
                        const Matrix<T>& c) {
    for (const std::size_t row : rows) {
        if (row >= a.rows()) throw std::runtime_error("matmul: a row named is outside the matrix");
    }
    if (&c == &a || &c == &b) throw std::runtime_error("matmul: the result cannot be one of the operands");
}

}  // namespace detail

// a (n, m) times b (m, p) into C (n, p). The plain order is i outer, k middle, j inner, with
// a(i, k) held across the inner loop; here the same terms reach each element in the same order
// from a register tile of rows and columns (detail::product_block).
template <typename T>
Matrix<T> matmul(const Matrix<T>& a, const Matrix<T>& b) {
    Matrix<T> c;
    detail::matmul_into(a, b, c);
    return c;
}

// a (n, m) times b (m, p): each thread takes a contiguous block of rows (static schedule).
// On the first row the loop gives it, a thread computes its whole block of rows as one tile
// of the blocked routine (detail::this_threads_share names the block); its later iterations
// find their rows done and, using neither index, cost nothing. Each element is a sum in a
// register, stored once.
template <typename T>
Matrix<T> matmul_rows_omp(const Matrix<T>& a, const Matrix<T>& b) {
    Matrix<T> c;
    detail::matmul_rows_omp_into(a, b, c);
    return c;
}

// a (n, m) times b (m, p): the n * p elements, row-major, are one iteration space divided
// into contiguous blocks (static schedule). On the first element the loop gives it, a thread
// computes its whole block, row segment by row segment; its later iterations find their
// elements done and, using neither index, cost nothing. Each element is a sum in a register,
// stored once.
template <typename T>
Matrix<T> matmul_collapse_omp(const Matrix<T>& a, const Matrix<T>& b) {
    Matrix<T> c;
    detail::matmul_collapse_omp_into(a, b, c);
    return c;
}

enum class Matmul_Kernel { serial, rows_omp, collapse_omp };

// The dispatch rule as a pure function of the result's rows R and columns P, the team size T
// and whether a parallel region may start. A region pays off only with at least 4 result
// elements per thread; from 8 per thread the collapsed kernel balances any shape; in between
// only tall, narrow results (R >= T, P <= 4) go to the row kernel.
inline Matmul_Kernel choose_matmul_kernel(std::size_t R, std::size_t P, std::size_t T, bool allowed) {
    const std::size_t W = R * P;
    const bool worth_a_region = allowed && W >= 4 * T;
    const bool enough_for_collapse = W >= 8 * T;
    const bool fits_row_kernel = R >= T && P <= 4;
    if (!worth_a_region) return Matmul_Kernel::serial;
    if (enough_for_collapse) return Matmul_Kernel::collapse_omp;
    if (fits_row_kernel) return Matmul_Kernel::rows_omp;
    return Matmul_Kernel::serial;
}

// matmul_auto's product into c, which keeps its storage from step to step when the shapes do
// not change (the stages of a network call it once per step). c must not be a or b. No
// dimension test of its own: the chosen kernel makes it, with its own message.
template <typename T>
void matmul_auto_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    const bool allowed = omp_config::omp_parallel_allowed();
    const auto team = static_cast<std::size_t>(omp_get_max_threads());
    switch (choose_matmul_kernel(a.rows(), b.cols(), team, allowed)) {
        case Matmul_Kernel::collapse_omp: detail::matmul_collapse_omp_into(a, b, c); return;
        case Matmul_Kernel::rows_omp: detail::matmul_rows_omp_into(a, b, c); return;
        case Matmul_Kernel::serial: break;
    }
    detail::matmul_into(a, b, c);
}

// matmul_auto_into of the rows of a named by rows, in that order, times b: the product of
// those rows gathered into a matrix of their own, with the same bits and the same choice of
// kernel, each row read where it lies in a. A batch of a table's rows needs no copy of them.
template <typename T>
void matmul_auto_of_rows_into(const Matrix<T>& a, const std::vector<std::size_t>& rows, const Matrix<T>& b, Matrix<T>& c) {
    if (a.cols() != b.rows()) throw std::runtime_error("matmul: dimension mismatch");
    detail::check_rows_product(a, rows, b, c);
    c.resize(rows.size(), b.cols(), T(0));
    const detail::Product_View<T, false, false, true> view{a.data.data(), b.data.data(), c.data.data(),
                                                           a.cols(),      b.cols(),      rows.size(),
                                                           rows.data()};
    const bool allowed = omp_config::omp_parallel_allowed();
    const auto team = static_cast<std::size_t>(omp_get_max_threads());
    switch (choose_matmul_kernel(rows.size(), b.cols(), team, allowed)) {
        case Matmul_Kernel::collapse_omp: detail::collapse_omp_product(view); return;
        case Matmul_Kernel::rows_omp: detail::rows_omp_product(view); return;
        case Matmul_Kernel::serial: break;
    }
    detail::product_block(view, 0, rows.size(), 0, b.cols());
}

template <typename T>
Matrix<T> matmul_auto(const Matrix<T>& a, const Matrix<T>& b) {
    Matrix<T> c;
    matmul_auto_into(a, b, c);
    return c;
}

// The serial kernel's product into c, as matmul_auto_into.
template <typename T>
void matmul_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    detail::matmul_into(a, b, c);
}

// transpose(a) . b into c, the serial kernel's product with its left operand read in place
// from a (m, n): the same terms in the same order as matmul(transpose(a), b), without the
// transposed copy. c keeps its storage as in matmul_into; it must not be a or b.
template <typename T>
void matmul_of_transpose_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    detail::matmul_of_transpose_into(a, b, c);
}

// a . transpose(b) into c, the serial kernel's product with its right operand read in place
// from b (p, m): the same terms in the same order as matmul(a, transpose(b)), without the
// transposed copy. c keeps its storage as in matmul_into; it must not be a or b.
template <typename T>
void matmul_by_transpose_into(const Matrix<T>& a, const Matrix<T>& b, Matrix<T>& c) {
    detail::matmul_by_transpose_into(a, b, c);
}

// a (r, c) into its transpose (c, r), held in result: result(j, i) = a(i, j). Values are only
// moved, so the walk is free: squares of float_lanes x float_lanes are transposed in registers
// where the vector path exists, the edges element by element. result keeps its storage when
// its size does not change; it must not be a.
template <typename T>
void transpose_into(const Matrix<T>& a, Matrix<T>& result) {
    if (&result == &a) throw std::runtime_error("transpose: the result cannot be the operand");
    const std::size_t rows = a.rows(), cols = a.cols();
    result.resize(cols, rows, T(0));
    std::size_t square_rows = 0, square_cols = 0;
#if defined(__GNUC__) && !defined(__clang__)
    if constexpr (std::is_same_v<T, float>) {
        constexpr std::size_t side = detail::float_lanes;
        square_rows = rows / side * side;
        square_cols = cols / side * side;
        for (std::size_t i = 0; i < square_rows; i += side) {
            for (std::size_t j = 0; j < square_cols; j += side) {
                detail::Float_Lanes square[side];
                for (std::size_t r = 0; r < side; ++r) square[r] = detail::load_lanes(&a(i + r, j));
                detail::transpose_lanes(square);
                for (std::size_t r = 0; r < side; ++r) detail::store_lanes(&result(j + r, i), square[r]);
            }
        }
    }
#endif
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t j_first = i < square_rows ? square_cols : 0;  // right of the squares
        for (std::size_t j = j_first; j < cols; ++j) result(j, i) = a(i, j);
    }
}

template <typename T>
Matrix<T> transpose(const Matrix<T>& a) {
    Matrix<T> result;
    transpose_into(a, result);
    return result;
}

// a and b both (n, m): element i is the dot product of row i of a with row i of b, its terms
// added in ascending column from 0. Against a one-hot b it picks a's value in b's 1 column.
template <typename T>
Vector<T> matdot_row(const Matrix<T>& a, const Matrix<T>& b) {
    if (a.rows() != b.rows() || a.cols() != b.cols()) throw std::runtime_error("matmul: dimension mismatch");
    Vector<T> result(a.rows(), T(0));
    for (std::size_t i = 0; i < a.rows(); ++i) {
        T sum = T(0);
        for (std::size_t j = 0; j < a.cols(); ++j) sum = sum + a(i, j) * b(i, j);
        result[i] = sum;
    }
    return result;
}

}  // namespace numerics
