// The runtime's C entry points: each turns a thrown Error into a qv_error for its caller.
#include "loader.hpp"
#include "registry.hpp"

#include <quorvane/component.h>
#include <quorvane/server.hpp>

#include <climits>
#include <cstdlib>

namespace {

using quorvane::Error;
using quorvane::server::guard;
using namespace quorvane::runtime;

// realpath makes a relative path absolute and follows symbolic links, so load_library gets a path
// that does not depend on the working directory. A null or empty path is refused first with an
// error of its own.
std::string absolute_library_path(const char* path) {
  if (!path || !*path) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "组件库路径为空");
  char resolved[PATH_MAX];
  if (!realpath(path, resolved))
    throw Error(QV_E_LOAD_FAILED, "Quorvane.Runtime", std::string("组件库 ") + path + " 不存在");
  return resolved;
}

// Tests for null only; an empty string passes. It has to run before the pointer is turned into a
// std::string, which must not be built from null.
void require(const char* value) {
  if (!value) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
}

}  // namespace

extern "C" {

qv_status qv_create_object(const char* progid, qv_object** out, qv_error* error) {
  return guard(error, [&] {
    require(progid);
    // Checked before the creation, so that no object is made without a place to hand it to.
    if (!out) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
    *out = create_object(progid);
    return QV_OK;
  });
}

qv_status qv_register_library(const char* path, qv_error* error) {
  return guard(error, [&] {
    const Library& library = load_library(absolute_library_path(path));
    // The library reports into a local qv_error, which check receives together with the returned
    // status; QV_OK is reached only when check returns.
    qv_error e{};
    quorvane::check(library.register_server(&e), e);
    return QV_OK;
  });
}

qv_status qv_unregister_library(const char* path, qv_error* error) {
  return guard(error, [&] {
    const Library& library = load_library(absolute_library_path(path));
    qv_error e{};
    quorvane::check(library.unregister_server(&e), e);
    return QV_OK;
  });
}

qv_status qv_registry_add_class(const char* progid, const char* clsid, const char* path,
                                qv_error* error) {
  return guard(error, [&] {
    require(progid), require(clsid), require(path);
    // The path goes into the entry as given, without the resolving that qv_register_library does.
    update_registry([&](Registry& r) { r.add_class(progid, ClassEntry{clsid, path}); });
    return QV_OK;
  });
}

qv_status qv_registry_remove_class(const char* progid, qv_error* error) {
  return guard(error, [&] {
    require(progid);
    update_registry([&](Registry& r) { r.remove_class(progid); });
    return QV_OK;
  });
}

qv_status qv_registry_get_setting(const char* key, qv_text* value, qv_error* error) {
  return guard(error, [&] {
    require(key);
    if (!value) throw Error(QV_E_INVALID_ARGUMENT, "Quorvane.Runtime", "参数为空");
    // The registry is read before value is cleared, so a load that throws leaves the caller's text
    // as it was. An unknown key is not an error: it gives QV_OK and a cleared value.
    auto found = Registry::load(Registry::path_for_reading()).setting(key);
    qv_text_clear(value);
    if (found) qv_text_set(value, found->data(), found->size());
    return QV_OK;
  });
}

qv_status qv_registry_set_setting(const char* key, const char* value, qv_error* error) {
  return guard(error, [&] {
    require(key), require(value);
    update_registry([&](Registry& r) { r.set_setting(key, value); });
    return QV_OK;
  });
}

}  // extern "C"
