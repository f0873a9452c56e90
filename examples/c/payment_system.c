/*
 * A payment system calling Quorvane.Interface from C, through the typed method table: LogOff,
 * GetCustomers with the problem report taken by the caller instead of a window, and a failure
 * reaching the caller as a qv_error.
 *
 * usage: payment_system LOGIN_XML_FILE
 *
 * Build: cc payment_system.c $(pkg-config --cflags --libs quorvane) -ldl
 */
#define _GNU_SOURCE /* RTLD_NOLOAD */

#include <quorvane/interface.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The component library's file name as the dynamic linker knows it. */
#define COMPONENT_LIBRARY "libquorvane.so.0"

static const char kBrokenLogin[] = "<Info><LoginInfo><Year>明年</Year></LoginInfo></Info>";

/* Receives a problem report on the calling thread: every message ends with a carriage return. */
static void print_report(const char* text, size_t size, void* context) {
  size_t i;
  printf("problem report:\n");
  for (i = 0; i < size; ++i) putchar(text[i] == '\r' ? '\n' : text[i]);
  *(int*)context = 1;
}

static void print_failure(qv_error* error) {
  fprintf(stderr, "failure: %s (%d): %s\n", error->source.data ? error->source.data : "",
          (int)error->code, error->description.data ? error->description.data : "");
  qv_error_clear(error);
}

/* Reads the whole file into text; returns 0 on success. */
static int read_file(const char* path, qv_text* text) {
  FILE* file = fopen(path, "rb");
  char buffer[4096];
  size_t n;
  size_t size = 0;
  char* data = NULL;
  if (!file) return -1;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
    char* grown = realloc(data, size + n);
    if (!grown) break;
    data = grown;
    memcpy(data + size, buffer, n);
    size += n;
  }
  fclose(file);
  if (qv_text_set(text, data ? data : "", size) != QV_OK) size = 0;
  free(data);
  return text->data ? 0 : -1;
}

/* The library serving the object is loaded by now: take its problem presenter from it, so that
 * the setting reaches the very instance the registry named. */
static int take_problem_reports(int* reported) {
  void* library = dlopen(COMPONENT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  void (*set_presenter)(qv_problem_presenter, void*);
  if (!library) return -1;
  *(void**)&set_presenter = dlsym(library, "qv_set_problem_presenter");
  if (set_presenter) set_presenter(&print_report, reported);
  dlclose(library);
  return set_presenter ? 0 : -1;
}

int main(int argc, char** argv) {
  qv_error error = {0};
  qv_object* object = NULL;
  qv_object* quorvane = NULL;
  const qv_interface_vtbl* methods;
  qv_text login = {0};
  qv_text broken = {0};
  qv_text result = {0};
  int reported = 0;
  int status = 1;

  if (argc != 2) {
    fprintf(stderr, "usage: payment_system LOGIN_XML_FILE\n");
    return 2;
  }
  if (read_file(argv[1], &login) != 0) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  if (qv_create_object(QV_PROGID_INTERFACE, &object, &error) < 0) {
    print_failure(&error);
    goto done;
  }
  if (object->vtbl->query_interface(object, QV_IID_INTERFACE, &quorvane, &error) < 0) {
    print_failure(&error);
    goto done;
  }
  methods = (const qv_interface_vtbl*)quorvane->vtbl;
  if (take_problem_reports(&reported) != 0) {
    fprintf(stderr, "cannot reach qv_set_problem_presenter in %s\n", COMPONENT_LIBRARY);
    goto done;
  }

  /* A foreseen refusal is the text result (the host's reason), not a failure. */
  if (methods->LogOff(quorvane, &login, &result, &error) < 0) {
    print_failure(&error);
    goto done;
  }
  printf("LogOff: %s\n", result.data);
  if (strcmp(result.data, "True") != 0) goto done;
  qv_text_clear(&result);

  if (methods->GetCustomers(quorvane, &login, &result, &error) < 0) {
    print_failure(&error);
    goto done;
  }
  printf("GetCustomers: %zu bytes of reply\n", result.size);
  if (result.size == 0 || !reported) goto done;
  qv_text_clear(&result);

  /* A failure (here the conversion of a Year that is no number) comes back as QV_FAILED. */
  qv_text_set(&broken, kBrokenLogin, strlen(kBrokenLogin));
  if (methods->LogOff(quorvane, &broken, &result, &error) >= 0) {
    fprintf(stderr, "a Year that is no number was accepted\n");
    goto done;
  }
  printf("failure: %s (%d): %s\n", error.source.data, (int)error.code, error.description.data);
  qv_error_clear(&error);
  status = 0;

done:
  qv_text_clear(&result);
  qv_text_clear(&broken);
  qv_text_clear(&login);
  if (quorvane) quorvane->vtbl->release(quorvane);
  if (object) object->vtbl->release(object);
  return status;
}
