// Every text of the FTP client that is not a server's, in one place.
#pragma once

inline constexpr char kControlClosed[] = "The FTP server closed the control connection \n";
inline constexpr char kTimeOut[] = "interrupted --- time-out on select \r\n";
inline constexpr char kNameTooLong[] = "Name too long (more than 67 characters): nothing done \n";
inline constexpr char kCancelled[] = "file transfer cancelled ... \n";
