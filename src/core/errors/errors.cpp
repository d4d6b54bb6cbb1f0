/*
 * Builds each error kind's message and its text form, and turns any captured exception into a text
 * and a stack for logs.
 */
#include "core/errors/errors.h"

namespace orvane::core {

// Skip 2 drops this constructor and the subclass constructor that calls it, for a direct subclass
// such as StateError, so the trace starts near where the error was made.
AppError::AppError(std::string message, std::string text)
    : message_(std::move(message)), text_(std::move(text)), trace_(StackTrace::current(2)) {}

StateError::StateError(std::string message) : AppError(message, "Bad state: " + message) {}

ArgumentError::ArgumentError(std::string message) : AppError(message, "Invalid argument(s): " + message) {}

GeneralError::GeneralError(std::string message) : AppError(message, "Exception: " + message) {}

// For example, PlatformException("E1", "bad") has the text "PlatformException(E1, bad, null,
// null)", since detailsText defaults to "null".
PlatformException::PlatformException(std::string code, std::string message, std::string detailsText)
    : AppError(message, "PlatformException(" + code + ", " + message + ", " + detailsText + ", null)"),
      code_(std::move(code)), details_(std::move(detailsText)) {}

MissingPluginException::MissingPluginException(std::string message)
    : AppError(message, "MissingPluginException(" + message + ")") {}

// The message and the text form are the same here, with no prefix added.
MediaAlreadyExistsException::MediaAlreadyExistsException(std::string fileName)
    : AppError("Media with id '" + fileName + "' already exists",
               "Media with id '" + fileName + "' already exists"),
      fileName_(std::move(fileName)) {}

// Rethrowing is the only way to reach the exception's type. An AppError answers its text form,
// such as "Bad state: x".
std::string describeError(const std::exception_ptr& error) {
    if (!error) {
        return "null";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

// Only AppError carries a trace; standard and unknown errors give an empty one.
StackTrace stackTraceOf(const std::exception_ptr& error) {
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.stackTrace();
    } catch (...) {
        return {};
    }
}

} // namespace orvane::core
