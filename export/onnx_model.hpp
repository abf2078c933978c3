// model_export::onnx_model_bytes: a trained classifier or regressor as one ONNX model (IR
// version 8, opset 13), for any runtime that reads ONNX:
//
//   X (N, features) float -> Sub(mean) -> Div(scale)        when the model standardises
//     -> (Gemm(W, b, transB=1) -> Relu) per hidden layer -> Gemm(W, b, transB=1)
//     -> Softmax(axis=-1) -> probabilities (N, classes) float
//                         -> ArgMax(axis=1, keepdims=0) -> label (N) int64, the class index
//     or, a regressor's:  -> Mul(target_scale) -> Add(target_mean)  when it scales its targets
//                         -> predictions (N, targets) float, in the targets' units
//
// N is symbolic. Each weight matrix is stored as (outputs, inputs), the transpose of the
// library's, which every importer takes with a bias (some refuse transB=0 with one); the
// standardisation is a division, as the library does it, and the restore of a regressor's
// outputs a multiply and then an add, in the library's order. metadata_props hold the task, the
// feature names, a classifier's label column and class labels or a regressor's target names
// (JSON arrays of the model file's texts) and the writer's version. Encoded with the ONNX
// schema's own protobuf classes.
#pragma once

#include <string>

#include "model/trained_model.hpp"  // model::Trained_Model

namespace model_export {

inline constexpr long onnx_ir_version = 8;
inline constexpr long onnx_opset_version = 13;

// The model's bytes; throws std::runtime_error for a model too large for one ONNX file.
std::string onnx_model_bytes(const model::Trained_Model& trained, const std::string& version);

}  // namespace model_export
