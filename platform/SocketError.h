/*
 * Declares the socket errors and their conversions: an errno or a std::error_code becomes a
 * SocketError, which in turn gives the name for display.
 */
#pragma once

#include <string_view>
#include <system_error>

namespace pellix::platform {

// The socket error set whose names the agent shows to its user.
enum class SocketError {
  // Values run from 0 without gaps because SocketErrorName uses them as table indexes; inserting
  // or moving an entry here needs the same change in kNames, or later names shift.
  Success,
  SocketError,
  Interrupted,
  AccessDenied,
  Fault,
  InvalidArgument,
  TooManyOpenSockets,
  WouldBlock,
  InProgress,
  AlreadyInProgress,
  NotSocket,
  DestinationAddressRequired,
  MessageSize,
  ProtocolType,
  ProtocolOption,
  ProtocolNotSupported,
  SocketNotSupported,
  OperationNotSupported,
  ProtocolFamilyNotSupported,
  AddressFamilyNotSupported,
  AddressAlreadyInUse,
  AddressNotAvailable,
  NetworkDown,
  NetworkUnreachable,
  NetworkReset,
  ConnectionAborted,
  ConnectionReset,
  NoBufferSpaceAvailable,
  IsConnected,
  NotConnected,
  Shutdown,
  TimedOut,
  ConnectionRefused,
  HostDown,
  HostUnreachable,
  ProcessLimit,
  SystemNotReady,
  VersionNotSupported,
  NotInitialized,
  Disconnecting,
  TypeNotFound,
  HostNotFound,
  TryAgain,
  NoRecovery,
  NoData,
  IOPending,
  OperationAborted,
};

std::string_view SocketErrorName(SocketError error);
SocketError SocketErrorFromErrno(int error);
// An empty code gives Success, whatever its category.
SocketError SocketErrorFromCode(const std::error_code& code);

}  // namespace pellix::platform
