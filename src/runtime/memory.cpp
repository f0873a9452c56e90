// Text, error and variant memory: allocated and freed here only, whoever the caller is.
#include <quorvane/component.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {

qv_status qv_text_set(qv_text* text, const char* data, size_t size) {
  if (!text || (size && !data)) return QV_FAILED;
  char* copy = static_cast<char*>(std::malloc(size + 1));
  if (!copy) return QV_FAILED;
  if (size) std::memcpy(copy, data, size);
  copy[size] = '\0';
  std::free(text->data);
  text->data = copy;
  text->size = size;
  return QV_OK;
}

qv_status qv_text_resize(qv_text* text, size_t size) {
  if (!text || size == SIZE_MAX) return QV_FAILED;
  // realloc of a block the allocator maps on its own moves pages, not bytes (mremap on Linux).
  char* data = static_cast<char*>(std::realloc(text->data, size + 1));
  if (!data) return QV_FAILED;
  data[size] = '\0';
  text->data = data;
  text->size = size;
  return QV_OK;
}

void qv_text_clear(qv_text* text) {
  if (!text) return;
  std::free(text->data);
  text->data = nullptr;
  text->size = 0;
}

void qv_error_clear(qv_error* error) {
  if (!error) return;
  qv_text_clear(&error->source);
  qv_text_clear(&error->description);
  error->code = 0;
}

qv_status qv_fail(qv_error* error, int32_t code, const char* source, const char* description) {
  if (error) {
    error->code = code;
    source = source ? source : "";
    description = description ? description : "";
    qv_text_set(&error->source, source, std::strlen(source));
    qv_text_set(&error->description, description, std::strlen(description));
  }
  return QV_FAILED;
}

void qv_variant_clear(qv_variant* value) {
  if (!value) return;
  qv_text_clear(&value->text);
  value->type = QV_VT_EMPTY;
  value->boolean = 0;
  value->integer = 0;
}

}  // extern "C"
