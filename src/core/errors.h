// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace core {

// The error classes that commands raise. Messages are UTF-8; the default error display
// shows them in a message box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    virtual const char* className() const { return "Exception"; }
};

#define VELTRAN_EXCEPTION_CLASS(Name, Base)                      \
    class Name : public Base {                                   \
    public:                                                      \
        using Base::Base;                                        \
        const char* className() const override { return #Name; } \
    }

VELTRAN_EXCEPTION_CLASS(EInvalidOperation, Exception);
VELTRAN_EXCEPTION_CLASS(EConvertError, Exception);
VELTRAN_EXCEPTION_CLASS(EOutOfMemory, Exception);
VELTRAN_EXCEPTION_CLASS(EStreamError, Exception);
VELTRAN_EXCEPTION_CLASS(EFOpenError, EStreamError);
VELTRAN_EXCEPTION_CLASS(EFCreateError, EStreamError);
VELTRAN_EXCEPTION_CLASS(EReadError, EStreamError);
VELTRAN_EXCEPTION_CLASS(EWriteError, EStreamError);

#undef VELTRAN_EXCEPTION_CLASS

}  // namespace core
