#pragma once
// Turns an Asio error code into the runtime's error value: system errors keep their errno, a wait
// abandoned through Asio cancellation is Interrupted "Canceled".

#include <boost/system/error_code.hpp>

#include "corvane/runtime/io_error.hpp"

namespace corvane::net {

IoError io_error_from(const boost::system::error_code& ec);

}  // namespace corvane::net
