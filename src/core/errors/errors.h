#pragma once
// The error kinds of the application. Each carries the message callers test for and a text form
// ("Bad state: ...", "Exception: ...") that logs and the user interface show; what() is that text form.
#include "core/errors/stack_trace.h"

#include <exception>
#include <stdexcept>
#include <string>

namespace orvane::core {

class AppError : public std::exception {
public:
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& message() const noexcept { return message_; }
    // Where the error was raised; logged with it.
    const StackTrace& stackTrace() const noexcept { return trace_; }

protected:
    AppError(std::string message, std::string text);

private:
    std::string message_;
    std::string text_;
    StackTrace trace_;
};

// A missing or conflicting folder or file, or a refused state change.
class StateError : public AppError {
public:
    explicit StateError(std::string message);
};

// Invalid input; its message is what clients see.
class ArgumentError : public AppError {
public:
    explicit ArgumentError(std::string message);
};

// A general failure made with a message.
class GeneralError : public AppError {
public:
    explicit GeneralError(std::string message);
};

// An error answer on a method channel.
class PlatformException : public AppError {
public:
    PlatformException(std::string code, std::string message, std::string detailsText = "null");
    const std::string& code() const noexcept { return code_; }
    const std::string& detailsText() const noexcept { return details_; }

private:
    std::string code_;
    std::string details_;
};

// No handler on a method channel, or the handler does not implement the method.
class MissingPluginException : public AppError {
public:
    explicit MissingPluginException(std::string message);
};

// An upload whose client file name is already stored; carries the stored name that clashes.
class MediaAlreadyExistsException : public AppError {
public:
    explicit MediaAlreadyExistsException(std::string fileName);
    const std::string& fileName() const noexcept { return fileName_; }

private:
    std::string fileName_;
};

// The text form of any error (what() for standard exceptions, "Unknown error" otherwise).
std::string describeError(const std::exception_ptr& error);
// The stack captured when an application error was raised; empty for other errors.
StackTrace stackTraceOf(const std::exception_ptr& error);

} // namespace orvane::core
