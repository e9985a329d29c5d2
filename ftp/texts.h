// Every text of the FTP client that is not a server's, each once.
#pragma once

// Start-up.
inline constexpr char kBanner[] = "Socksified FTP command to test Socks Version 5 protocols \n";
// The argument is printed with %s, so a binary address has to be turned into text before it is
// passed.
inline constexpr char kSocksServerIs[] = "Your ZelkD server is : %s \n";
// The first half of one sentence that kSocksSample finishes, so the two must be printed one right
// after the other, this one first.
inline constexpr char kSocksOnlyWith[] = "Socks is only used when you specify the IP address of the ZelkD server \n";
inline constexpr char kSocksSample[] = "as second parameter. By sample : tovarek ftp.example.org 192.0.2.10 \n";
inline constexpr char kLocalAddressForPort[] = "Local address for PORT command is : %s \n";
inline constexpr char kResolverError[] = "Error %d calling gethostbyname(%d)\n";
inline constexpr char kFtpServerUnreachable[] = "Sorry FTP server %s can not be reached... \n";
// For an answer to CONNECT that makes no sense as SOCKS 5; a readable answer that says no has
// kConnectRefused instead.
inline constexpr char kConnectAnswerInvalid[] = "Socks V5 invalid connect answer \n";
inline constexpr char kConnectRefused[] = "Socks V5 negative answer on connect \n";

// The control connection.
inline constexpr char kControlClosed[] = "The FTP server closed the control connection \n";
// The limit is written into the text and not passed as an argument, so a change of the accepted
// line length must be made here as well. The same holds for the 67 in kNameTooLong and the 127 in
// kPatternTooLong.
inline constexpr char kLineTooLong[] = "Line too long (more than 79 characters): nothing done \n";
inline constexpr char kNameTooLong[] = "Name too long (more than 67 characters): nothing done \n";
inline constexpr char kLcdDone[] = "lcd command successful \n";
inline constexpr char kPatternTooLong[] = "Local search pattern too long (more than 127 characters) \n";

// Data connections.
inline constexpr char kTimeOut[] = "interrupted --- time-out on select \r\n";
inline constexpr char kPortFailed[] = "The PORT command was not successfull\r\n";
inline constexpr char kNoDataConnection[] = "Can not build data connection \r\n";
// Creating the socket, binding it and listening on it each have a text, so the output shows which
// of the three steps failed.
inline constexpr char kNoListeningSocket[] = "Unable to open passive socket \n";
inline constexpr char kBindFailed[] = "Failed to bind passive socket\n";
inline constexpr char kListenFailed[] = "Listen failed ...\n";
// Nearly the wording of kBindAnswerInvalid; only the word order differs, and that is what tells
// the two cases apart in the output.
inline constexpr char kBindAnswerShort[] = "Socks V5 invalid bind answer \n";
inline constexpr char kBindRefused[] = "Socks V5 negative answer on bind \n";
inline constexpr char kBindAnswerInvalid[] = "Socks V5 invalid answer on bind \n";
// The 50 seconds are fixed text here and in kDataSilent, kNoSecondBindReply and kDataStalled, so
// the four must change together with the wait they describe.
inline constexpr char kNoBindReply[] = "No BIND reply within 50 seconds: command ended \n";
inline constexpr char kForeignDataConnection[] = "Data connection from %s refused: not the FTP server \n";

// Ctrl+C during a data command.
inline constexpr char kInterruptedReceived[] = "Transfer interrupted: %llu bytes of %s received \n";
inline constexpr char kInterruptedSent[] = "Transfer interrupted: %llu bytes of %s sent \n";

// get.
inline constexpr char kCancelled[] = "file transfer cancelled ... \n";
// The announced size is printed as signed (%lld) but the received count as unsigned (%llu), so the
// two arguments need different types.
inline constexpr char kDataEndedEarly[] = "Data connection ended after %llu of %lld announced bytes \n";
// Both counts are unsigned here, unlike in kDataEndedEarly, so an argument list cannot be moved
// from one text to the other unchanged.
inline constexpr char kDataSilent[] =
    "Data connection silent for 50 seconds after %llu of %llu bytes: transfer ended \n";
// SOCKS 5 answers BIND twice: first with the address the proxy listens on, then once the peer has
// connected to it. This text is about the second answer.
inline constexpr char kNoSecondBindReply[] = "No second BIND reply within 50 seconds: transfer ended \n";
// Received first, announced second: 1200 and 1000 say that 200 bytes too many came, and swapped
// arguments would say the opposite.
inline constexpr char kMoreThanAnnounced[] = "Received %llu bytes, %llu announced \n";
// Here the name precedes the count, the other way round than in kInterruptedReceived; mixing them
// up would hand a number to %s.
inline constexpr char kLocalFileHolds[] = "Local file %s holds the %llu bytes received \n";
inline constexpr char kLocalFileUnwritable[] = "Local file %s could not be written: transfer ended \n";

// put and append.
inline constexpr char kLocalFileNotOpenedNothingSent[] = "Local file %s could not be opened: nothing sent \n";
inline constexpr char kLocalFileNotOpenedClosed[] = "Local file %s could not be opened: data connection closed \n";
inline constexpr char kLocalFileUnreadable[] = "Local file %s could not be read: transfer ended \n";
// Takes the name, the bytes obtained and the expected size, in that order: a.bin, 700 and 1000
// report a file that ended 300 bytes early.
inline constexpr char kLocalFileShort[] = "Local file %s ended after %llu of its %llu bytes: transfer ended \n";
// Carries no counts; kSendEnded is the text that tells how far the file got.
inline constexpr char kDataClosedBeforeTheFile[] = "Data connection closed before the file was sent \n";
inline constexpr char kSendEnded[] = "Data connection ended after %llu of %llu bytes: transfer ended \n";
inline constexpr char kDataStalled[] =
    "Data connection stalled for 50 seconds after %llu of %llu bytes: transfer ended \n";

// Listings and the commands on several files.
inline constexpr char kMaskRequired[] = "%s requires a file name mask \n";
// The number is how many names were kept, as an int, and not how many the listing held.
inline constexpr char kTooManyNames[] = "Too many names in the listing: the names after the first %d are not kept \n";
inline constexpr char kNamesOutOfMemory[] = "Out of memory: the names after the first %d are not kept \n";
// The limit is a size_t and comes first. The two strings are printed with nothing between them, so
// a name can be passed in two pieces.
inline constexpr char kNameTooLongForALine[] = "Name skipped (more than %zu characters): %s%s \n";
// Takes a single string, and the dots belong to the text: what is shown is only the beginning of
// the name.
inline constexpr char kNameCutAtTheKeptLength[] = "Name skipped (more than %zu characters): %s... \n";
inline constexpr char kNameWithControl[] = "Name skipped (a control character in it): %s \n";
inline constexpr char kNameNotHere[] = "Name skipped (not a file of the current directory): %s \n";
inline constexpr char kNameCutByTheEnd[] = "Name skipped (the listing ended inside it): %s \n";
// The usage gives get an optional second word after the file name, so a name with a blank in it
// cannot be told from a name followed by that word.
inline constexpr char kNameWithBlank[] = "Name skipped (a blank in it does not pass through a get line): %s \n";
// DELE is the command of the FTP protocol, whereas kNameNotFittingPut speaks of put, a subcommand
// the user types.
inline constexpr char kNameNotFittingDele[] = "Name skipped (does not fit a DELE line): %s \n";
inline constexpr char kSymbolicLinkSkipped[] = "Name skipped (a symbolic link here): %s \n";
inline constexpr char kMputMaskHere[] = "mput takes a mask of the current local directory: %s \n";
inline constexpr char kNameNotFittingPut[] = "Name skipped (does not fit a put line): %s \n";

// The usage text, line by line.
inline constexpr const char* kUsageLines[] = {
    "\nUsage: tovarek Destination [IP_adress]  \n",
    "\nWhere: \n",
    "       Destination : is the destination address \n",
    "                     or host name \n ",
    "       IP_address  : is the address of your ZelkD server \n",
    "                     optional (to be specified if required)\n\n",
    " subcommands : \n ",
    "       - ? : to get help message \n ",
    "       - asc : to set transfer mode to text \n ",
    "       - bin : to set transfer mode to image \n ",
    "       - bye : to quit \n ",
    "       - cd dir_name :  to change the remote directory \n ",
    "       - dir [file_name_mask] : to list remote directory \n ",
    "       - del file_name : to erase a remote file \n ",
    "       - ebc : to set transfer mode to ebcdic \n ",
    "       - get file_name [con]: to get a remote file [to display] \n ",
    "       - help : to get remote help \n ",
    "       - lcd : to change local directory \n ",
    "       - ldir [file_name_mask] : to list local directory \n ",
    "       - lpwd : to view local directory name \n ",
    "       - ls [file_name_mask] : to list file names \n ",
    "       - mdel file_name_mask : to erase files on the server \n ",
    "       - mget file_name_mask : to get files from the server \n ",
    "       - mkd dir_name : to create a directory \n ",
    "       - mput file_name_mask : to put files on the server \n ",
    "       - put file_name : to put a file on the server\n ",
    "       - pwd : to view the remote directory name \n ",
    "       - qui : to quit \n ",
    "       - rmd dir_name : to remove a directory \n ",
    "       - sys : to get system info \n ",
};

// The help text, ending with the prompt and both of its blanks.
inline constexpr const char* kHelpLines[] = {
    "This test program supports only some subcommands: \r\n",
    "   - ? : to get help message \r\n",
    "   - asc : to set transfer mode to text \r\n",
    "   - bin : to set transfer mode to image \r\n",
    "   - bye : to quit \r\n",
    "   - cd :  to change the remote directory \r\n",
    "   - dir [file_name_mask] : to list remote directory \r\n",
    "   - del file_name : to erase a remote file \r\n",
    "   - ebc : to set transfer mode to ebcdic \r\n",
    "   - get file_name [con]: to get a remote file [to display]\r\n",
    "   - help : to get remote help \r\n",
    "   - lcd : to change local directory \r\n",
    "   - ldir [file_name_mask] : to list local directory \r\n",
    "   - lpwd : to view local directory name \r\n",
    "   - ls [file_name_mask] : to list file names \r\n",
    "   - mdel file_name_mask : to erase files on the server \r\n",
    "   - mget file_name_mask : to get files from the server \r\n",
    "   - mkd dir_name : to create a directory \r\n",
    "   - mput file_name_mask : to put files on the server \r\n",
    "   - put file_name : to put a file on the server \r\n",
    "   - pwd : to view the remote directory name \r\n",
    "   - qui : to quit \r\n",
    "   - rmd dir_name : to remove a directory \r\n",
    "   - sys : to get system info \r\n",
    "ftp>  ",
};
