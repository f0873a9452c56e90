/*
 * Quorvane component runtime: the plain C boundary between component libraries and their callers.
 *
 * Every value that crosses a library boundary is described here. Text is UTF-8 with an explicit
 * length; memory for text is allocated and freed by the runtime (qv_text_set, qv_text_clear), so a
 * caller written in any language with a C foreign-function interface can own it safely.
 *
 * Thread-safety: the functions of the runtime may be called from any thread. Whether an object may
 * be called from several threads at once is up to the object.
 */
#ifndef QUORVANE_COMPONENT_H
#define QUORVANE_COMPONENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32
#define QV_EXPORT __declspec(dllexport)
#else
#define QV_EXPORT __attribute__((visibility("default")))
#endif

#ifdef QUORVANE_BUILDING_RUNTIME
#define QV_RUNTIME_API QV_EXPORT
#else
#define QV_RUNTIME_API
#endif

/* Result of every call across the boundary: QV_OK, QV_S_FALSE, or a failure described by the
 * qv_error the call was given. */
typedef int32_t qv_status;

#define QV_OK 0      /* success */
#define QV_S_FALSE 1 /* success, with the answer "no" (DllCanUnloadNow) */
#define QV_FAILED -1 /* failure; the qv_error holds its code, source and description */

/* Error codes carried in qv_error.code. 6 and 13 keep the numbers that callers of the payment
 * system already know for an overflow and a type mismatch. */
enum qv_error_code {
  QV_E_OVERFLOW = 6,               /* a number does not fit its range */
  QV_E_TYPE_MISMATCH = 13,         /* a value cannot be read as the type asked for */
  QV_E_FAIL = -1,                  /* unspecified failure */
  QV_E_INVALID_ARGUMENT = -2,      /* a null pointer or malformed argument */
  QV_E_OUT_OF_MEMORY = -3,         /* an allocation failed */
  QV_E_NOT_REGISTERED = -100,      /* no registry entry for the identifier */
  QV_E_LOAD_FAILED = -101,         /* the library does not load or lacks an entry point */
  QV_E_UNSAFE_FILE = -102,         /* a file others can write (or read, for secrets) */
  QV_E_REGISTRY = -103,            /* the registry file cannot be read or written */
  QV_E_NO_INTERFACE = -104,        /* the object does not offer the interface asked for */
  QV_E_CLASS_NOT_AVAILABLE = -105, /* the library does not serve the class identifier */
  QV_E_UNKNOWN_NAME = -110,        /* late-bound call of a method the object does not have */
  QV_E_BAD_ARGUMENT_COUNT = -111,  /* late-bound call with the wrong number of arguments */
  QV_E_DATABASE = -200,            /* the database client or the database refused */
  QV_E_WINDOW = -300,              /* the window toolkit failed (for example, no display) */
  QV_E_NO_LOGIN = -400,            /* no logged-in login object is held */
  QV_E_COMPONENT = -401            /* a called component failed without saying how */
};

/* UTF-8 text with explicit length. data is NULL or NUL-terminated memory owned by the runtime. */
typedef struct qv_text {
  char* data;
  size_t size;
} qv_text;

/* Replaces the text with a copy of size bytes at data. */
QV_RUNTIME_API qv_status qv_text_set(qv_text* text, const char* data, size_t size);
/* Makes the text size bytes long, keeping its first bytes up to the smaller of the two sizes; bytes
 * added are unspecified until the caller writes them, and data[size] is NUL. Large texts grow in
 * place where the allocator can, so text written piece by piece is not copied each time it grows.
 * On failure the text is unchanged. */
QV_RUNTIME_API qv_status qv_text_resize(qv_text* text, size_t size);
/* Frees the text and leaves it empty. */
QV_RUNTIME_API void qv_text_clear(qv_text* text);

typedef struct qv_error {
  int32_t code;        /* one of qv_error_code, or a code passed on from a component */
  qv_text source;      /* what failed, for example "Quorvane.Database" */
  qv_text description; /* what went wrong, in Simplified Chinese */
} qv_error;

QV_RUNTIME_API void qv_error_clear(qv_error* error);
/* Fills error and returns QV_FAILED, so an implementation can write: return qv_fail(...). */
QV_RUNTIME_API qv_status qv_fail(qv_error* error, int32_t code, const char* source,
                                 const char* description);

/* A late-bound argument or result. Only the member that type names is meaningful. */
typedef enum qv_vartype {
  QV_VT_EMPTY = 0, /* no value */
  QV_VT_BOOL = 1,  /* boolean: 0 false, anything else true */
  QV_VT_INT = 2,   /* integer */
  QV_VT_TEXT = 3   /* text */
} qv_vartype;

typedef struct qv_variant {
  int32_t type;
  int32_t boolean;
  int64_t integer;
  qv_text text;
} qv_variant;

/* Frees a text the variant holds and makes it empty. */
QV_RUNTIME_API void qv_variant_clear(qv_variant* value);

/* A reference-counted object. Every object's table starts with these four operations. */
typedef struct qv_object qv_object;

typedef struct qv_object_vtbl {
  uint32_t (*add_ref)(qv_object* self);
  uint32_t (*release)(qv_object* self);
  /* On success *out is the same object seen through the table of interface iid, with a new
   * reference. */
  qv_status (*query_interface)(qv_object* self, const char* iid, qv_object** out, qv_error* error);
  /* Calls a method by name. args are passed by reference: the method may replace them, and the
   * caller clears them afterwards. result must be empty on entry. */
  qv_status (*invoke)(qv_object* self, const char* name, qv_variant* args, size_t count,
                      qv_variant* result, qv_error* error);
} qv_object_vtbl;

struct qv_object {
  const qv_object_vtbl* vtbl;
};

/* The base interface that every object answers to. */
#define QV_IID_OBJECT "Quorvane.Object"

/* How a caller means one argument of a typed call (QV_IID_TYPED_CALL). A platform whose calls carry
 * types, COM, passes each argument as its kind says, or as the callee's own type information
 * declares its parameter when it has any; a by-value argument never comes back changed. */
typedef enum qv_arg_kind {
  QV_ARG_ANY_BY_REF = 0,    /* any value, by reference: how invoke passes every argument */
  QV_ARG_TEXT_BY_REF = 1,   /* text, by reference */
  QV_ARG_TEXT_BY_VALUE = 2, /* text, by value */
  QV_ARG_BOOL_BY_REF = 3    /* a truth value, by reference */
} qv_arg_kind;

/* An object that takes typed calls answers this interface with a table that begins with the
 * object's own four operations. An object without it is called through invoke. */
#define QV_IID_TYPED_CALL "Quorvane.TypedCall"

typedef struct qv_typed_call_vtbl {
  qv_object_vtbl object;
  /* As invoke, with kinds[i] (a qv_arg_kind) saying how args[i] is meant. */
  qv_status (*invoke_typed)(qv_object* self, const char* name, qv_variant* args,
                            const int32_t* kinds, size_t count, qv_variant* result,
                            qv_error* error);
} qv_typed_call_vtbl;

typedef struct qv_class_factory qv_class_factory;

typedef struct qv_class_factory_vtbl {
  uint32_t (*add_ref)(qv_class_factory* self);
  uint32_t (*release)(qv_class_factory* self);
  qv_status (*create_instance)(qv_class_factory* self, qv_object** out, qv_error* error);
  /* A non-zero lock keeps the library loaded while no object lives. */
  qv_status (*lock_server)(qv_class_factory* self, int32_t lock);
} qv_class_factory_vtbl;

struct qv_class_factory {
  const qv_class_factory_vtbl* vtbl;
};

/* The four entry points that every component library exports. */
typedef qv_status (*qv_register_server_fn)(qv_error* error);
typedef qv_status (*qv_unregister_server_fn)(qv_error* error);
typedef qv_status (*qv_get_class_object_fn)(const char* clsid, qv_class_factory** out,
                                            qv_error* error);
typedef qv_status (*qv_can_unload_now_fn)(void);

/* Creates an object of the class registered under progid. */
QV_RUNTIME_API qv_status qv_create_object(const char* progid, qv_object** out, qv_error* error);

/* Loads the library at the absolute path and runs its DllRegisterServer or DllUnregisterServer,
 * in the registry of the default scope. */
QV_RUNTIME_API qv_status qv_register_library(const char* path, qv_error* error);
QV_RUNTIME_API qv_status qv_unregister_library(const char* path, qv_error* error);

/* Which registry a registration changes. The user's own is read over the system's: a class or
 * setting there replaces the one of that name, every other name falls through. */
typedef enum qv_registry_scope {
  QV_REGISTRY_DEFAULT =
      0, /* Linux: the system's for root, the user's otherwise; Windows: the machine's */
  QV_REGISTRY_SYSTEM = 1, /* /etc/quorvane/registry; HKEY_LOCAL_MACHINE */
  QV_REGISTRY_USER = 2    /* ~/.config/quorvane/registry; HKEY_CURRENT_USER */
} qv_registry_scope;

/* As qv_register_library and qv_unregister_library, in the registry of scope (QUORVANE_REGISTRY,
 * when set, names the only registry on Linux). *changed, unless null, receives the registry that
 * was changed: its file on Linux, its key on Windows. */
QV_RUNTIME_API qv_status qv_register_library_in(const char* path, qv_registry_scope scope,
                                                qv_text* changed, qv_error* error);
QV_RUNTIME_API qv_status qv_unregister_library_in(const char* path, qv_registry_scope scope,
                                                  qv_text* changed, qv_error* error);

/* Registry entries, for DllRegisterServer implementations and tools. */
QV_RUNTIME_API qv_status qv_registry_add_class(const char* progid, const char* clsid,
                                               const char* path, qv_error* error);
QV_RUNTIME_API qv_status qv_registry_remove_class(const char* progid, qv_error* error);
/* Reads a deployment setting; *value is left empty when the key is absent. */
QV_RUNTIME_API qv_status qv_registry_get_setting(const char* key, qv_text* value, qv_error* error);
QV_RUNTIME_API qv_status qv_registry_set_setting(const char* key, const char* value,
                                                 qv_error* error);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_COMPONENT_H */
