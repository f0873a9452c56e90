/*
 * GetCustomers through the typed method table, as a payment system written in C calls it, with
 * nothing printed: the pairs benchmark's caller of the runtime without output. Problem reports go
 * nowhere (no window). Exits 0 when the call answered.
 *
 * usage: get_customers LOGIN_XML_FILE
 */
#define _GNU_SOURCE /* RTLD_NOLOAD */

#include <quorvane/interface.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void ignore_report(const char* text, size_t size, void* context) {
  (void)text;
  (void)size;
  (void)context;
}

int main(int argc, char** argv) {
  qv_error error = {0};
  qv_object* object = NULL;
  qv_object* quorvane = NULL;
  qv_text login = {0};
  qv_text reply = {0};
  char buffer[65536];
  size_t size;
  FILE* file;
  void* library;
  void (*set_presenter)(qv_problem_presenter, void*) = NULL;

  if (argc != 2) {
    fprintf(stderr, "usage: get_customers LOGIN_XML_FILE\n");
    return 2;
  }
  file = fopen(argv[1], "rb");
  if (!file) return 1;
  size = fread(buffer, 1, sizeof buffer, file);
  fclose(file);
  if (qv_text_set(&login, buffer, size) != QV_OK) return 1;
  if (qv_create_object(QV_PROGID_INTERFACE, &object, &error) < 0 ||
      object->vtbl->query_interface(object, QV_IID_INTERFACE, &quorvane, &error) < 0) {
    fprintf(stderr, "%s\n", error.description.data ? error.description.data : "");
    return 1;
  }
  library = dlopen("libquorvane.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (library) *(void**)&set_presenter = dlsym(library, "qv_set_problem_presenter");
  if (set_presenter) set_presenter(&ignore_report, NULL);
  if (((const qv_interface_vtbl*)quorvane->vtbl)->GetCustomers(quorvane, &login, &reply, &error) <
      0) {
    fprintf(stderr, "%s\n", error.description.data ? error.description.data : "");
    return 1;
  }
  size = reply.size;
  qv_text_clear(&reply);
  qv_text_clear(&login);
  quorvane->vtbl->release(quorvane);
  object->vtbl->release(object);
  return size > 0 ? 0 : 1;
}
