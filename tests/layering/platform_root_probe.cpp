// Compiled with nothing but the platform libraries' include root: their code
// reaches its own headers and none of the window's.
#if !__has_include("platform/system/files.h")
#error "the platform's own headers are not reachable"
#endif
#if __has_include("app/form1.h")                                                                                       \
                  || __has_include("serial/replyassembler.h")                                                          \
                                   || __has_include("chart/axislabels.h") || __has_include("log/logsync.h")
#error "platform code reaches a folder of the window"
#endif
