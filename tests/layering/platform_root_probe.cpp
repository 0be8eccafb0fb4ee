// Compiled with nothing but the platform libraries' include root: their code
// reaches its own headers and none of the core's, the window's, the review's
// or the program's.
#if !__has_include("platform/system/files.h")
#error "the platform's own headers are not reachable"
#endif
#if __has_include("core/session.h") || __has_include("window/mainwindow.h")
#error "platform code reaches a folder above it"
#endif
#if __has_include("review/recordingreader.h") || __has_include("app/commandline.h")
#error "platform code reaches a folder above it"
#endif
