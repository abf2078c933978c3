// The ONNX graph of a classifier or a regressor, built with the classes protoc generated from onnx.proto
// (Debian's libonnx-dev) and serialised by libprotobuf.
#include "export/onnx_model.hpp"

#include <onnx/onnx_pb.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace model_export {
namespace {

// protobuf refuses to serialise a message of 2 GiB or more; the parameters are nearly all of it.
constexpr std::size_t largest_parameter_count = (std::size_t{1} << 29) - (std::size_t{1} << 20);

// Adds a float initializer, a constant that nodes refer to by name. Nothing here checks that the
// product of dims equals values.size(), so the caller must keep them in step, and each name may be
// used once in the graph.
void add_tensor(onnx::GraphProto& graph, const std::string& name, const std::vector<std::int64_t>& dims,
                const std::vector<float>& values) {
    onnx::TensorProto* tensor = graph.add_initializer();
    tensor->set_name(name);
    tensor->set_data_type(onnx::TensorProto_DataType_FLOAT);
    for (const std::int64_t d : dims) tensor->add_dims(d);
    // float_data rather than raw_data: protobuf writes it little-endian on any host.
    tensor->mutable_float_data()->Reserve(static_cast<int>(values.size()));
    for (const float v : values) tensor->add_float_data(v);
}

// The node takes the name of its single output, so every output name must be unique in the graph.
// ONNX wants nodes listed after those whose outputs they read, so the order of calls matters. The
// graph owns the node; the returned pointer is for adding attributes or reading the output's name.
onnx::NodeProto* add_node(onnx::GraphProto& graph, const std::string& op_type, const std::vector<std::string>& inputs,
                          const std::string& output) {
    onnx::NodeProto* node = graph.add_node();
    node->set_op_type(op_type);
    node->set_name(output);
    // Inputs are matched by position: Sub and Div, for instance, take the left operand first.
    for (const std::string& input : inputs) node->add_input(input);
    node->add_output(output);
    return node;
}

void add_int_attribute(onnx::NodeProto& node, const std::string& name, std::int64_t value) {
    onnx::AttributeProto* attribute = node.add_attribute();
    attribute->set_name(name);
    // The type says which of the attribute's value fields is to be read, so it has to agree with
    // set_i.
    attribute->set_type(onnx::AttributeProto_AttributeType_INT);
    attribute->set_i(value);
}

// A value of shape (N, columns), or (N) when columns is 0, N symbolic.
void describe(onnx::ValueInfoProto& value, const std::string& name, onnx::TensorProto_DataType type,
              std::size_t columns) {
    value.set_name(name);
    onnx::TypeProto_Tensor* tensor = value.mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(type);
    onnx::TensorShapeProto* shape = tensor->mutable_shape();
    shape->add_dim()->set_dim_param("N");
    if (columns > 0) shape->add_dim()->set_dim_value(static_cast<std::int64_t>(columns));
}

void add_metadata(onnx::ModelProto& model, const std::string& key, const std::string& value) {
    onnx::StringStringEntryProto* entry = model.add_metadata_props();
    entry->set_key(key);
    entry->set_value(value);
}

}  // namespace

// Checks the size first, then writes the metadata and the graph front to back, and serialises the
// whole at the end.
std::string onnx_model_bytes(const model::Trained_Model& trained, const std::string& version) {
    const bool regression = trained.task == model::Task::regression;
    const model::Network& network = trained.network();
    const std::vector<std::size_t> widths = trained.widths();
    const model::Standardization& target_scaling = trained.regressor.head.target_scaling;  // regression only
    std::size_t parameters = 0;
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        const std::size_t layer = widths[l] * widths[l + 1] + widths[l + 1];
        // The division tests the product without overflow, and the subtraction cannot wrap because
        // parameters never exceeds the limit. Widths 4-8-3 count 4 * 8 + 8 = 40, then 8 * 3 + 3 =
        // 27, together 67. At four bytes each, the limit leaves 4 MiB below 2 GiB for everything
        // else, and keeps each layer's value count within the int that Reserve takes.
        if (widths[l] > largest_parameter_count / widths[l + 1] || layer > largest_parameter_count - parameters) {
            throw std::runtime_error("the model has too many parameters for one ONNX file (at most " +
                                     std::to_string(largest_parameter_count) + ")");
        }
        parameters += layer;
    }

    onnx::ModelProto model;
    model.set_ir_version(onnx_ir_version);
    model.set_producer_name("spiralnet");
    model.set_producer_version(version);
    model.add_opset_import()->set_version(onnx_opset_version);  // the default domain, ai.onnx
    add_metadata(model, "task", regression ? "regression" : "classification");
    // Metadata values are plain strings, so a list goes in as JSON text. dump() throws on text
    // that is not valid UTF-8.
    add_metadata(model, "feature_names", nlohmann::json(trained.feature_names).dump());
    if (regression) {
        add_metadata(model, "target_names", nlohmann::json(trained.target_names).dump());
    } else {
        add_metadata(model, "label_name", trained.label_name);
        add_metadata(model, "class_labels", nlohmann::json(trained.class_labels).dump());
    }
    add_metadata(model, "spiralnet_version", version);

    onnx::GraphProto& graph = *model.mutable_graph();
    graph.set_name(regression ? "spiralnet_regressor" : "spiralnet_classifier");
    describe(*graph.add_input(), "X", onnx::TensorProto_DataType_FLOAT, widths.front());
    const auto features = static_cast<std::int64_t>(widths.front());

    // The name of the tensor the next node reads; each step below moves it on to its own output,
    // so optional steps can be left out without breaking the chain.
    std::string current = "X";
    if (network.standardization.enabled()) {
        add_tensor(graph, "mean", {features}, network.standardization.mean);
        add_tensor(graph, "scale", {features}, network.standardization.scale);
        current = add_node(graph, "Sub", {current, "mean"}, "centred")->output(0);
        current = add_node(graph, "Div", {current, "scale"}, "standardized")->output(0);
    }
    for (std::size_t l = 0; l + 1 < widths.size(); ++l) {
        const std::size_t inputs = widths[l], neurons = widths[l + 1];
        const std::string layer = "layer" + std::to_string(l);
        // The library's weights are (inputs, neurons), row-major; the graph's are their transpose.
        const std::vector<float>& weights = network.layers[l].weights.data;
        std::vector<float> transposed(weights.size());
        for (std::size_t k = 0; k < inputs; ++k) {
            // With 2 inputs and 3 neurons, the weight of input 1 to neuron 0 moves from weights[3]
            // to transposed[1].
            for (std::size_t j = 0; j < neurons; ++j) transposed[j * inputs + k] = weights[k * neurons + j];
        }
        add_tensor(graph, layer + "_weights", {static_cast<std::int64_t>(neurons), static_cast<std::int64_t>(inputs)},
                   transposed);
        add_tensor(graph, layer + "_biases", {static_cast<std::int64_t>(neurons)}, network.layers[l].biases.data);
        // For widths 4-8-3 the last layer is l = 1; it gets no Relu, since its scores go on to the
        // softmax or the restore.
        const bool last = l + 2 == widths.size();
        // A regressor's last Gemm gives its predictions when it has no targets' scaling to undo.
        const std::string sums = !last ? layer + "_sums" : regression && !target_scaling.enabled() ? "predictions" : "scores";
        onnx::NodeProto* gemm = add_node(graph, "Gemm", {current, layer + "_weights", layer + "_biases"}, sums);
        // Gemm then computes current * transpose(W) + b, (N, inputs) by (inputs, neurons), with
        // the biases broadcast over the rows. Under the default of 0 the stored shape would not
        // fit.
        add_int_attribute(*gemm, "transB", 1);
        current = gemm->output(0);
        if (!last) current = add_node(graph, "Relu", {current}, layer + "_relu")->output(0);
    }
    if (regression) {
        // Back to the targets' units as the library restores them: x * scale, then + mean.
        if (target_scaling.enabled()) {
            const auto outputs = static_cast<std::int64_t>(widths.back());
            add_tensor(graph, "target_scale", {outputs}, target_scaling.scale);
            add_tensor(graph, "target_mean", {outputs}, target_scaling.mean);
            current = add_node(graph, "Mul", {current, "target_scale"}, "scaled_scores")->output(0);
            // This output must bear the name declared as the graph's output below, as the last
            // Gemm's does when there is no scaling.
            add_node(graph, "Add", {current, "target_mean"}, "predictions");
        }
        describe(*graph.add_output(), "predictions", onnx::TensorProto_DataType_FLOAT, widths.back());
    } else {
        // In opset 13 Softmax normalises along this one axis, here the classes of each row.
        add_int_attribute(*add_node(graph, "Softmax", {current}, "probabilities"), "axis", -1);
        // Of equal probabilities ArgMax takes the lowest index by default, as the C header's
        // predict does.
        onnx::NodeProto* argmax = add_node(graph, "ArgMax", {"probabilities"}, "label");
        add_int_attribute(*argmax, "axis", 1);
        // The default of 1 would give (N, 1), not the (N) declared for label.
        add_int_attribute(*argmax, "keepdims", 0);
        describe(*graph.add_output(), "probabilities", onnx::TensorProto_DataType_FLOAT, widths.back());
        describe(*graph.add_output(), "label", onnx::TensorProto_DataType_INT64, 0);
    }

    std::string bytes;
    if (!model.SerializeToString(&bytes)) throw std::runtime_error("the ONNX model could not be encoded");
    return bytes;
}

}  // namespace model_export
