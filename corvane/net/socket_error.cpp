/*
 * Maps an Asio error code onto an IoError kind, keeping the errno for system errors.
 */
#include "corvane/net/socket_error.hpp"

#include <boost/asio/error.hpp>

namespace corvane::net {

IoError io_error_from(const boost::system::error_code& ec) {
  // Checked before the system category, because Asio's aborted code belongs to that category too.
  if (ec == boost::asio::error::operation_aborted) return IoError::make(IoErrorKind::Interrupted, "Canceled");
  if (ec.category() == boost::system::system_category()) return IoError::from_errno(ec.value());
  if (ec == boost::asio::error::eof)
    return IoError::make(IoErrorKind::UnexpectedEof, "unexpected end of stream");
  return IoError::make(IoErrorKind::Other, ec.message());
}

}  // namespace corvane::net
