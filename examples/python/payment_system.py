#!/usr/bin/env python3
"""A payment system calling Quorvane.Interface from Python through ctypes, by method name:
LogOff, GetCustomers with the problem report taken by the caller instead of a window, a payment
order through the purchase side (the wait notice shows while its facade logs in), and a failure
raised as QuorvaneError.

usage: payment_system.py [--runtime LIBRARY] LOGIN_XML_FILE
"""
import argparse
import ctypes
import os
import sys
import xml.etree.ElementTree as ElementTree

QV_VT_BOOL = 1
QV_VT_TEXT = 3


class Text(ctypes.Structure):
    """qv_text: UTF-8 with an explicit length, in memory the runtime allocates and frees."""
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]


class ErrorInfo(ctypes.Structure):
    """qv_error: the code, source and description of a failure."""
    _fields_ = [("code", ctypes.c_int32), ("source", Text), ("description", Text)]


class Variant(ctypes.Structure):
    """qv_variant: a late-bound argument or result."""
    _fields_ = [("type", ctypes.c_int32), ("boolean", ctypes.c_int32),
                ("integer", ctypes.c_int64), ("text", Text)]


class Object(ctypes.Structure):
    pass


ObjectPointer = ctypes.POINTER(Object)


class ObjectTable(ctypes.Structure):
    """qv_object_vtbl: the four operations every object has."""
    _fields_ = [
        ("add_ref", ctypes.CFUNCTYPE(ctypes.c_uint32, ObjectPointer)),
        ("release", ctypes.CFUNCTYPE(ctypes.c_uint32, ObjectPointer)),
        ("query_interface", ctypes.CFUNCTYPE(ctypes.c_int32, ObjectPointer, ctypes.c_char_p,
                                             ctypes.POINTER(ObjectPointer),
                                             ctypes.POINTER(ErrorInfo))),
        ("invoke", ctypes.CFUNCTYPE(ctypes.c_int32, ObjectPointer, ctypes.c_char_p,
                                    ctypes.POINTER(Variant), ctypes.c_size_t,
                                    ctypes.POINTER(Variant), ctypes.POINTER(ErrorInfo))),
    ]


Object._fields_ = [("vtbl", ctypes.POINTER(ObjectTable))]

# qv_problem_presenter: the report's UTF-8 text, its size in bytes, and the caller's context.
Presenter = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p)


class QuorvaneError(Exception):
    """A failure that reached the caller: the component's code, source and description."""

    def __init__(self, code, source, description):
        super().__init__(f"{source} ({code}): {description}")
        self.code, self.source, self.description = code, source, description


class Runtime:
    """libquorvane-runtime: creates objects through the registry and owns texts and errors."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.qv_text_set.argtypes = [ctypes.POINTER(Text), ctypes.c_char_p, ctypes.c_size_t]
        self.lib.qv_text_set.restype = ctypes.c_int32
        self.lib.qv_variant_clear.argtypes = [ctypes.POINTER(Variant)]
        self.lib.qv_variant_clear.restype = None
        self.lib.qv_error_clear.argtypes = [ctypes.POINTER(ErrorInfo)]
        self.lib.qv_error_clear.restype = None
        self.lib.qv_create_object.argtypes = [ctypes.c_char_p, ctypes.POINTER(ObjectPointer),
                                              ctypes.POINTER(ErrorInfo)]
        self.lib.qv_create_object.restype = ctypes.c_int32

    @staticmethod
    def text(text):
        return ctypes.string_at(text.data, text.size).decode("utf-8") if text.data else ""

    def take_error(self, error):
        failure = QuorvaneError(error.code, self.text(error.source), self.text(error.description))
        self.lib.qv_error_clear(ctypes.byref(error))
        return failure

    def create(self, progid):
        pointer = ObjectPointer()
        error = ErrorInfo()
        if self.lib.qv_create_object(progid.encode(), ctypes.byref(pointer), ctypes.byref(error)) < 0:
            raise self.take_error(error)
        return Component(self, pointer)


class Component:
    """A reference to an object, called by method name; release it with close()."""

    def __init__(self, runtime, pointer):
        self.runtime, self.pointer = runtime, pointer

    def call(self, method, *args):
        values = (Variant * max(len(args), 1))()
        for value, arg in zip(values, args):
            if isinstance(arg, bool):
                value.type, value.boolean = QV_VT_BOOL, int(arg)
            else:
                data = arg.encode("utf-8")
                value.type = QV_VT_TEXT
                if self.runtime.lib.qv_text_set(ctypes.byref(value.text), data, len(data)) != 0:
                    raise MemoryError()
        result = Variant()
        error = ErrorInfo()
        try:
            table = self.pointer.contents.vtbl.contents
            if table.invoke(self.pointer, method.encode(), values, len(args),
                            ctypes.byref(result), ctypes.byref(error)) < 0:
                raise self.runtime.take_error(error)
            return self.runtime.text(result.text) if result.type == QV_VT_TEXT else result.boolean
        finally:
            for value in values:
                self.runtime.lib.qv_variant_clear(ctypes.byref(value))
            self.runtime.lib.qv_variant_clear(ctypes.byref(result))

    def close(self):
        if self.pointer:
            self.pointer.contents.vtbl.contents.release(self.pointer)
            self.pointer = None


class ProblemReports:
    """Takes the component's problem reports instead of a window, inside a with block. Create it
    once an object exists: the component library is loaded then, and the setting goes to that very
    instance."""

    def __init__(self):
        self.messages = []
        self._callback = Presenter(self._collect)  # kept alive while the component may call it
        library = ctypes.CDLL("libquorvane.so.0", mode=os.RTLD_NOW | os.RTLD_NOLOAD)
        self._set = library.qv_set_problem_presenter
        self._set.argtypes = [Presenter, ctypes.c_void_p]
        self._set.restype = None

    def _collect(self, text, size, _context):
        report = ctypes.string_at(text, size).decode("utf-8")
        self.messages.extend(line for line in report.split("\r") if line)

    def __enter__(self):
        self._set(self._callback, None)
        return self

    def __exit__(self, *_):
        self._set(ctypes.cast(None, Presenter), None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runtime", default="libquorvane-runtime.so.0")
    parser.add_argument("login_file")
    options = parser.parse_args()
    with open(options.login_file, encoding="utf-8") as file:
        login = file.read()

    runtime = Runtime(options.runtime)
    quorvane = runtime.create("Quorvane.Interface")
    try:
        with ProblemReports() as reports:
            return run(quorvane, login, reports)
    finally:
        quorvane.close()


def payment_order(date):
    """A payment order (付款单) to the demo host's supplier V001."""
    order = ElementTree.Element("Voucher")
    for name, value in (("Kind", "付款单"), ("Date", date), ("PartyCode", "V001"),
                        ("Amount", "12800.00"), ("Digest", "支付钢材货款"),
                        ("UniqueID", "PAY-PYTHON-0001")):
        ElementTree.SubElement(order, name).text = value
    return ElementTree.tostring(order, encoding="unicode")


def run(quorvane, login, reports):
    # A foreseen refusal is the text result (the host's reason), never an exception.
    answer = quorvane.call("LogOff", login)
    print("LogOff:", answer)
    if answer != "True":
        return 1
    customers = quorvane.call("GetCustomers", login)
    print("GetCustomers:", customers.count("<Records>"), "customers")
    print("problem report:", *reports.messages, sep="\n")
    if not customers or not reports.messages:
        return 1
    # The host answers with the new voucher's code, or says that the order was recorded before.
    order = payment_order(ElementTree.fromstring(login).findtext("LoginInfo/LoginDate"))
    answer = quorvane.call("GeneratePayMentOrder", login, order, True)
    print("GeneratePayMentOrder:", answer)
    if not answer:
        return 1
    # A failure (here the conversion of a Year that is no number) is raised.
    try:
        quorvane.call("LogOff", "<Info><LoginInfo><Year>明年</Year></LoginInfo></Info>")
    except QuorvaneError as failure:
        print("failure:", failure)
        return 0
    print("a Year that is no number was accepted", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
