// The published model's table. Its digests and the hub come from the build (see CMakeLists.txt):
// the digests have no default, so a build that was not given them can never install a model it
// could not check.
#include "name_model/name_model.h"

#ifndef QLX_NAME_MODEL_HUB
#error "QLX_NAME_MODEL_HUB must be defined by the build"
#endif
#ifndef QLX_NAME_MODEL_TOKENIZER_SHA256
#define QLX_NAME_MODEL_TOKENIZER_SHA256 ""
#endif
#ifndef QLX_NAME_MODEL_ONNX_SHA256
#define QLX_NAME_MODEL_ONNX_SHA256 ""
#endif

namespace qlx::name_model {

const std::vector<ModelFile>& name_model_files() {
  static const std::vector<ModelFile> files = {
      {"tokenizer.json", "tokenizer.json", 16'331'948, QLX_NAME_MODEL_TOKENIZER_SHA256},
      {"model_int8.onnx", "onnx/model_int8.onnx", 349'120'924, QLX_NAME_MODEL_ONNX_SHA256},
  };
  return files;
}

std::string name_model_base_url() {
  return std::string(QLX_NAME_MODEL_HUB) +
         "/onnx-community/gliner_multi_pii-v1/resolve/2e0397a7e8a250d76c37122232b3cbde42c8d629";
}

}  // namespace qlx::name_model
