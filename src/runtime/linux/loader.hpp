// Loading component libraries and creating objects from programmatic identifiers.
#pragma once

#include <quorvane/component.h>

#include <string>

namespace quorvane::runtime {

// A loaded component library. Libraries stay loaded for the life of the process: objects and
// factories they handed out may still be referenced.
struct Library {
  qv_register_server_fn register_server;
  qv_unregister_server_fn unregister_server;
  qv_get_class_object_fn get_class_object;
  qv_can_unload_now_fn can_unload_now;
};

// Loads the library at the absolute path once, after checking that others cannot have written it.
const Library& load_library(const std::string& path);

// Resolves progid through the registry and asks the library's class factory for a new object.
qv_object* create_object(const std::string& progid);

}  // namespace quorvane::runtime
