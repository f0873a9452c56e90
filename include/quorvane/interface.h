/*
 * Quorvane.Interface: the class a payment system creates to reach the host accounting system.
 *
 * The object answers to two tables: the late-bound one every object has (qv_object_vtbl::invoke,
 * by method name), and this one, for callers compiled against this header. Every argument is
 * passed by reference; every method returns text in result (which must be empty on entry).
 *
 * Thread-safety: calls may come from any thread; one call into the component runs at a time and
 * the others wait, because all objects share the module-wide login state.
 */
#ifndef QUORVANE_INTERFACE_H
#define QUORVANE_INTERFACE_H

#include <quorvane/component.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_PROGID_INTERFACE "Quorvane.Interface"
#define QV_IID_INTERFACE "Quorvane._Interface"

/* A method of LoginXML alone. */
typedef qv_status (*qv_text_method)(qv_object* self, qv_text* LoginXML, qv_text* result,
                                    qv_error* error);
/* A method of LoginXML and one more text. */
typedef qv_status (*qv_text2_method)(qv_object* self, qv_text* LoginXML, qv_text* text,
                                     qv_text* result, qv_error* error);
/* A method of LoginXML, a document and a Boolean (0 false, anything else true). */
typedef qv_status (*qv_document_flag_method)(qv_object* self, qv_text* LoginXML, qv_text* document,
                                             int32_t* flag, qv_text* result, qv_error* error);

/* The methods in the order of the component's method list; this order is the ABI, and the build
 * checks the component's list against it. */
typedef struct qv_interface_vtbl {
  qv_object_vtbl object;
  qv_text_method GetCustomers;
  qv_text_method GetSuppliers;
  qv_text2_method GetCustomer;
  qv_text2_method GetSupplier;
  qv_text2_method GetCustomerByGUID;
  qv_text2_method GetSupplierByGUID;
  qv_text2_method SetVouchPayState;
  qv_document_flag_method GeneratePayMentOrder;
  qv_document_flag_method GenerateReceiptVoucher;
  qv_text_method LogOff;
} qv_interface_vtbl;

/* Receives a problem report: its UTF-8 text, size bytes followed by a NUL, exactly as the report
 * window's box would hold it (every message followed by a carriage return, no line feed). */
typedef void (*qv_problem_presenter)(const char* text, size_t size, void* context);

/* Chooses where problem reports go. By default a report opens a modal window and the method that
 * shows it returns once the operator has closed it; a host with no operator at a screen, such as a
 * server, can take the report itself instead. present is then called on the thread of the method,
 * with context, and the method goes on when it returns. NULL restores the window.
 * Thread-safety: may be called from any thread. */
QV_EXPORT void qv_set_problem_presenter(qv_problem_presenter present, void* context);

/* Writes the component's two windows as PNG images, frmDisplay.png and frmWait.png, into
 * directory (created when missing), for a person to look at them. The report lists the count
 * messages of problems. Needs a display, or QT_QPA_PLATFORM=offscreen. */
QV_EXPORT qv_status qv_preview_windows(const char* directory, const char* const* problems,
                                       size_t count, qv_error* error);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_INTERFACE_H */
