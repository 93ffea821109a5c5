// QString as Python's str, both ways (UTF-8 in between, as the tool's texts are).
#pragma once

#include <pybind11/pybind11.h>

#include <QString>

namespace pybind11::detail {

template <> struct type_caster<QString> {
    PYBIND11_TYPE_CASTER(QString, const_name("str"));

    bool load(handle src, bool)
    {
        if (!src || !PyUnicode_Check(src.ptr()))
            return false;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(src.ptr(), &size);
        if (!utf8) {
            PyErr_Clear();
            return false;
        }
        value = QString::fromUtf8(utf8, qsizetype(size));
        return true;
    }

    static handle cast(const QString& text, return_value_policy, handle)
    {
        const QByteArray utf8 = text.toUtf8();
        return PyUnicode_DecodeUTF8(utf8.constData(), utf8.size(), nullptr);
    }
};

} // namespace pybind11::detail
