#pragma once
// Puts a file's written data on the storage without the calling thread
// waiting for it: the flush (fdatasync) is handed to the kernel's own
// workers through Linux asynchronous I/O. An fdatasync waits three times
// on an ext4 disk (the data, the inode, the disk's cache); handed over, the
// caller's thread wakes for none of them, and the data reaches the storage
// just as surely.
//
// One thread uses it. Where the system cannot take a flush (no
// asynchronous I/O, a file with no flush of its own), begin() says so and
// the caller flushes the usual way.
class BackgroundSync {
public:
    BackgroundSync();
    // Waits for the flushes still under way (see finish()).
    ~BackgroundSync();
    BackgroundSync(const BackgroundSync &) = delete;
    BackgroundSync &operator=(const BackgroundSync &) = delete;

    // Hands `fd`'s written data to the storage and returns at once; false
    // when the system took nothing. The caller keeps `fd` open or not: a
    // flush under way holds the file until it ends.
    bool begin(int fd);
    // Takes note of the flushes that ended, without waiting; how many are
    // still under way.
    int underWay();
    // Waits until every flush handed over has ended.
    void finish();
    // The error (errno) of a flush that ended in failure since the last
    // call, then 0 again; 0 when none failed.
    int takeError();

private:
    void collect(bool wait);

    unsigned long context_ = 0;
    bool unavailable_ = false;
    int underWay_ = 0;
    int error_ = 0;
};

// Whether a flush's error (errno) means the data may not be on the storage
// (EIO, ENOSPC...), not that the file has no flush of its own (EINVAL).
bool isFlushFailure(int error);
