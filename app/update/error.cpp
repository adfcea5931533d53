#include "error.h"

#include <cstring>

namespace tessera::app {

UpdateError posixError(int err, const std::string& what)
{
    return UpdateError(kPosixErrorDomain, err, what + ": " + std::strerror(err));
}

std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error.";
    }
}

}  // namespace tessera::app
