/*
 * Turns socket error codes into text and POSIX errno values into Windows Sockets-style codes.
 * ErrorText maps each named code constant to a fixed English message. FromErrno maps errno onto
 * those same constants, so its result can be passed to ErrorText. Several errno values fold into
 * one code, so the mapping cannot be reversed. Errno names that not every platform defines sit
 * behind #ifdef, so the file compiles without them.
 */
#include "p7/winsock_errors.h"

#include <cerrno>

namespace vorel::wsa {

// Returns a new string on each call. Any value that matches none of the named constants falls
// through to the default text.
std::string ErrorText(std::int32_t code) {
  switch (code) {
    case kInterrupted: return "Interrupted system call";
    case kBadFile: return "Bad file number";
    case kAccessDenied: return "Permission denied";
    case kBadAddress: return "Bad address";
    case kInvalidArgument: return "Invalid argument";
    case kTooManyOpenFiles: return "Too many open files";
    case kWouldBlock: return "Operation would block";
    case kInProgress: return "Operation now in progress";
    case kAlreadyInProgress: return "Operation already in progress";
    case kNotSocket: return "Socket operation on non-socket";
    case kDestinationRequired: return "Destination address required";
    case kMessageTooLong: return "Message too long";
    case kProtocolWrongType: return "Protocol wrong type for socket";
    case kProtocolNotAvailable: return "Protocol not available";
    case kProtocolNotSupported: return "Protocol not supported";
    case kSocketTypeNotSupported: return "Socket type not supported";
    case kOperationNotSupported: return "Operation not supported on socket";
    case kProtocolFamilyNotSupported: return "Protocol family not supported";
    case kAddressFamilyNotSupported: return "Address family not supported by protocol family";
    case kAddressInUse: return "Address already in use";
    case kAddressNotAvailable: return "Can't assign requested address";
    case kNetworkDown: return "Network is down";
    case kNetworkUnreachable: return "Network is unreachable";
    case kNetworkReset: return "Network dropped connection on reset";
    case kConnectionAborted: return "Software caused connection abort";
    case kConnectionReset: return "Connection reset by peer";
    case kNoBufferSpace: return "No buffer space available";
    case kAlreadyConnected: return "Socket is already connected";
    case kNotConnected: return "Socket is not connected";
    case kShutDown: return "Can't send after socket shutdown";
    case kTooManyReferences: return "Too many references: can't splice";
    case kTimedOut: return "Connection timed out";
    case kConnectionRefused: return "Connection refused";
    case kLoop: return "Too many levels of symbolic links";
    case kNameTooLong: return "File name too long";
    case kHostDown: return "Host is down";
    case kHostUnreachable: return "No route to host";
    case kNotEmpty: return "Directory not empty";
    case kTooManyProcesses: return "Too many processes";
    case kTooManyUsers: return "Too many users";
    case kQuotaExceeded: return "Disk quota exceeded";
    case kStale: return "Stale NFS file handle";
    case kRemote: return "Too many levels of remote in path";
    // No case of FromErrno returns this code or the ones below it, nor kBadFile or
    // kTooManyProcesses. They arise only from codes that did not come from errno.
    case kSystemNotReady: return "Network sub-system is unusable";
    case kVersionNotSupported: return "WinSock DLL cannot support this application";
    case kNotInitialised: return "WinSock not initialized";
    case kHostNotFound: return "Host not found";
    case kTryAgain: return "Non-authoritative host not found";
    case kNoRecovery: return "Non-recoverable error";
    case kNoData: return "No Data";
    // Also reached by the offset values that FromErrno's default produces, unless one of them
    // equals a named constant.
    default: return "Not a WinSock error ?";
  }
}

// Checks the blocking pair first, then the switch. A value the switch does not list is still
// returned, shifted rather than rejected.
std::int32_t FromErrno(int error) {
  // EAGAIN and EWOULDBLOCK may be one value, so they are not switch labels.
  if (error == EAGAIN || error == EWOULDBLOCK) return kWouldBlock;
  switch (error) {
    case EINTR: return kInterrupted;
    case EBADF: return kNotSocket;  // Windows Sockets says "not a socket" for a bad handle
    case ENOTSOCK: return kNotSocket;
    case EACCES: return kAccessDenied;
    // Both permission failures report access denied, so a caller cannot tell them apart
    // afterwards.
    case EPERM: return kAccessDenied;
    case EFAULT: return kBadAddress;
    case EINVAL: return kInvalidArgument;
    case EMFILE: return kTooManyOpenFiles;
    // The per-process and the system-wide descriptor limits end in the same code.
    case ENFILE: return kTooManyOpenFiles;
    case EINPROGRESS: return kInProgress;
    case EALREADY: return kAlreadyInProgress;
    case EDESTADDRREQ: return kDestinationRequired;
    case EMSGSIZE: return kMessageTooLong;
    case EPROTOTYPE: return kProtocolWrongType;
    case ENOPROTOOPT: return kProtocolNotAvailable;
    case EPROTONOSUPPORT: return kProtocolNotSupported;
#ifdef ESOCKTNOSUPPORT
    // On a platform without this macro the case is absent, and the value goes to the default
    // offset instead.
    case ESOCKTNOSUPPORT: return kSocketTypeNotSupported;
#endif
    case EOPNOTSUPP: return kOperationNotSupported;
#ifdef EPFNOSUPPORT
    case EPFNOSUPPORT: return kProtocolFamilyNotSupported;
#endif
    case EAFNOSUPPORT: return kAddressFamilyNotSupported;
    case EADDRINUSE: return kAddressInUse;
    case EADDRNOTAVAIL: return kAddressNotAvailable;
    case ENETDOWN: return kNetworkDown;
    case ENETUNREACH: return kNetworkUnreachable;
    case ENETRESET: return kNetworkReset;
    case ECONNABORTED: return kConnectionAborted;
    case ECONNRESET: return kConnectionReset;
    case ENOBUFS: return kNoBufferSpace;
    // Running out of memory is reported as missing buffer space, the same as ENOBUFS.
    case ENOMEM: return kNoBufferSpace;
    case EISCONN: return kAlreadyConnected;
    case ENOTCONN: return kNotConnected;
    case EPIPE: return kShutDown;  // sending on a connection that is gone
#ifdef ESHUTDOWN
    // Shares its code with EPIPE above.
    case ESHUTDOWN: return kShutDown;
#endif
#ifdef ETOOMANYREFS
    case ETOOMANYREFS: return kTooManyReferences;
#endif
    case ETIMEDOUT: return kTimedOut;
    case ECONNREFUSED: return kConnectionRefused;
    case ELOOP: return kLoop;
    case ENAMETOOLONG: return kNameTooLong;
#ifdef EHOSTDOWN
    case EHOSTDOWN: return kHostDown;
#endif
    case EHOSTUNREACH: return kHostUnreachable;
    case ENOTEMPTY: return kNotEmpty;
#ifdef EUSERS
    case EUSERS: return kTooManyUsers;
#endif
    case EDQUOT: return kQuotaExceeded;
    case ESTALE: return kStale;
#ifdef EREMOTE
    case EREMOTE: return kRemote;
#endif
    // Any unlisted errno is offset by 12000. For example, 5 gives 12005 and 0 gives 12000.
    default: return 12000 + error;
  }
}

}  // namespace vorel::wsa
