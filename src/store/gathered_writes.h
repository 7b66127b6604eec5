#pragma once
// SQLite writes a database one page at a time, so a large row reaches the
// file as hundreds of page-sized writes, and the kernel's cost per write (a
// page-cache page allocated and charged for each) is most of what storing
// the row costs. The database file here goes through a layer over the
// process's default VFS that gathers writes continuing one another (the
// overflow pages a large row appends) and hands them to the file in one
// write of up to 120 KiB. What the file holds, and when it is durable, are
// unchanged: gathered bytes reach the file before any read of them, any
// write elsewhere in the file, any size change, sync, lock release or
// close. The journal and temporary files go through unchanged.

namespace brelvo::store {

// The name to open the store's database with (sqlite3_open_v2's VFS), once
// registered (not as the default); null when it could not be, and then the
// default VFS serves. Safe to call from any thread.
const char* gathered_writes_vfs();

}  // namespace brelvo::store
