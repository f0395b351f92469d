/*
 * Maps failures from the kernel or from asio onto one SocketError set and gives each value its
 * display name. A std::error_code goes through SocketErrorFromCode, which hands errno-numbered
 * codes on to SocketErrorFromErrno; the UDP socket calls the latter directly with the errno it
 * saved. OperationResult then asks SocketErrorName for the text. No function here reads errno
 * itself, so the caller must capture it before another call overwrites it.
 */
#include "platform/SocketError.h"

#include <asio/error.hpp>
#include <cerrno>

namespace pellix::platform {

// Plain tables, lengths included: threads still running may ask while statics are torn
// down at exit, and every send asks.
std::string_view SocketErrorName(SocketError error) {
  // Indexed by enumerator value, so the order must match the enum entry for entry: MessageSize is
  // 12 and finds the thirteenth string.
  static constexpr std::string_view kNames[] = {
      "Success",
      "SocketError",
      "Interrupted",
      "AccessDenied",
      "Fault",
      "InvalidArgument",
      "TooManyOpenSockets",
      "WouldBlock",
      "InProgress",
      "AlreadyInProgress",
      "NotSocket",
      "DestinationAddressRequired",
      "MessageSize",
      "ProtocolType",
      "ProtocolOption",
      "ProtocolNotSupported",
      "SocketNotSupported",
      "OperationNotSupported",
      "ProtocolFamilyNotSupported",
      "AddressFamilyNotSupported",
      "AddressAlreadyInUse",
      "AddressNotAvailable",
      "NetworkDown",
      "NetworkUnreachable",
      "NetworkReset",
      "ConnectionAborted",
      "ConnectionReset",
      "NoBufferSpaceAvailable",
      "IsConnected",
      "NotConnected",
      "Shutdown",
      "TimedOut",
      "ConnectionRefused",
      "HostDown",
      "HostUnreachable",
      "ProcessLimit",
      "SystemNotReady",
      "VersionNotSupported",
      "NotInitialized",
      "Disconnecting",
      "TypeNotFound",
      "HostNotFound",
      "TryAgain",
      "NoRecovery",
      "NoData",
      "IOPending",
      "OperationAborted",
  };
  // There is no bounds check, so the value must be a declared enumerator. The view points at a
  // literal and stays valid for the whole run.
  return kNames[static_cast<int>(error)];
}

// Some errnos share one result, as EACCES and EPERM do, so the errno cannot be recovered from it.
SocketError SocketErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return SocketError::Success;
    case EINTR:
      return SocketError::Interrupted;
    case EACCES:
      return SocketError::AccessDenied;
    case EPERM:
      return SocketError::AccessDenied;
    case EFAULT:
      return SocketError::Fault;
    case EINVAL:
      return SocketError::InvalidArgument;
    case EMFILE:
      return SocketError::TooManyOpenSockets;
    // EWOULDBLOCK has the same number on Linux, so a case of its own would be a duplicate label.
    case EAGAIN:
      return SocketError::WouldBlock;
    case EINPROGRESS:
      return SocketError::InProgress;
    case EALREADY:
      return SocketError::AlreadyInProgress;
    case ENOTSOCK:
      return SocketError::NotSocket;
    case EBADF:
      return SocketError::NotSocket;
    case EDESTADDRREQ:
      return SocketError::DestinationAddressRequired;
    case EMSGSIZE:
      return SocketError::MessageSize;
    case EPROTOTYPE:
      return SocketError::ProtocolType;
    case ENOPROTOOPT:
      return SocketError::ProtocolOption;
    case EPROTONOSUPPORT:
      return SocketError::ProtocolNotSupported;
    case ESOCKTNOSUPPORT:
      return SocketError::SocketNotSupported;
    case EOPNOTSUPP:
      return SocketError::OperationNotSupported;
    case EPFNOSUPPORT:
      return SocketError::ProtocolFamilyNotSupported;
    case EAFNOSUPPORT:
      return SocketError::AddressFamilyNotSupported;
    case EADDRINUSE:
      return SocketError::AddressAlreadyInUse;
    case EADDRNOTAVAIL:
      return SocketError::AddressNotAvailable;
    case ENETDOWN:
      return SocketError::NetworkDown;
    case ENETUNREACH:
      return SocketError::NetworkUnreachable;
    case ENETRESET:
      return SocketError::NetworkReset;
    case ECONNABORTED:
      return SocketError::ConnectionAborted;
    case ECONNRESET:
      return SocketError::ConnectionReset;
    case ENOBUFS:
      return SocketError::NoBufferSpaceAvailable;
    case EISCONN:
      return SocketError::IsConnected;
    case ENOTCONN:
      return SocketError::NotConnected;
    case ESHUTDOWN:
      return SocketError::Shutdown;
    case ETIMEDOUT:
      return SocketError::TimedOut;
    case ECONNREFUSED:
      return SocketError::ConnectionRefused;
    case EHOSTDOWN:
      return SocketError::HostDown;
    case EHOSTUNREACH:
      return SocketError::HostUnreachable;
    case EUSERS:
      return SocketError::ProcessLimit;
    case ECANCELED:
      return SocketError::OperationAborted;
    // An errno with no case, such as ENOMEM, still counts as a failure and gets the general value.
    default:
      return SocketError::SocketError;
  }
}

SocketError SocketErrorFromCode(const std::error_code& code) {
  if (!code) {
    return SocketError::Success;
  }
  if (code == asio::error::operation_aborted) {
    return SocketError::OperationAborted;
  }
  // These two categories carry errno numbers here. asio's misc category has its own numbering,
  // where already_open is 1, which would otherwise be read as EPERM and become AccessDenied.
  if (code.category() == std::system_category() || code.category() == std::generic_category()) {
    return SocketErrorFromErrno(code.value());
  }
  // A code of another category, such as asio's host_not_found, keeps only the fact that it failed.
  return SocketError::SocketError;
}

}  // namespace pellix::platform
