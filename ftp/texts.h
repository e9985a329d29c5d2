// Every text of the FTP client that is not a server's, in one place.
#pragma once

inline constexpr char kControlClosed[] = "The FTP server closed the control connection \n";
inline constexpr char kTimeOut[] = "interrupted --- time-out on select \r\n";
inline constexpr char kNameTooLong[] = "Name too long (more than 67 characters): nothing done \n";
inline constexpr char kCancelled[] = "file transfer cancelled ... \n";
inline constexpr char kPortFailed[] = "The PORT command was not successfull\r\n";
inline constexpr char kNoDataConnection[] = "Can not build data connection \r\n";
inline constexpr char kDataEndedEarly[] = "Data connection ended after %llu of %lld announced bytes \n";
inline constexpr char kDataSilent[] =
    "Data connection silent for 50 seconds after %llu of %llu bytes: transfer ended \n";
inline constexpr char kNoSecondBindReply[] = "No second BIND reply within 50 seconds: transfer ended \n";
inline constexpr char kMoreThanAnnounced[] = "Received %llu bytes, %llu announced \n";
inline constexpr char kLocalFileHolds[] = "Local file %s holds the %llu bytes received \n";
inline constexpr char kLocalFileUnwritable[] = "Local file %s could not be written: transfer ended \n";
inline constexpr char kBindRefused[] = "Socks V5 negative answer on bind \n";
inline constexpr char kBindAnswerInvalid[] = "Socks V5 invalid answer on bind \n";
inline constexpr char kDataStalled[] =
    "Data connection stalled for 50 seconds after %llu of %llu bytes: transfer ended \n";
inline constexpr char kSendEnded[] = "Data connection ended after %llu of %llu bytes: transfer ended \n";
inline constexpr char kForeignDataConnection[] = "Data connection from %s refused: not the FTP server \n";
inline constexpr char kTooManyNames[] = "Too many names in the listing: the names after the first %d are not kept \n";
inline constexpr char kSymbolicLinkSkipped[] = "Name skipped (a symbolic link here): %s \n";
inline constexpr char kLineTooLong[] = "Line too long (more than 79 characters): nothing done \n";
