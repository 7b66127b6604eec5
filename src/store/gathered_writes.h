#pragma once
// SQLite writes a database one page at a time, so a large row reaches the
// file as hundreds of page-sized writes, and the kernel's cost per write (a
// page-cache page allocated and charged for each) is most of what storing
// the row costs; a transaction's journal gets three writes for each page it
// keeps. The database file and its rollback journal here go through a layer
// over the process's default VFS that gathers writes continuing one another
// (the overflow pages a large row appends, the journal's records) and hands
// them to the file in one write of up to 120 KiB. What the files hold, and
// when they are durable, are unchanged: gathered bytes reach the file before
// any read of them, any write elsewhere in the file, any size change, sync,
// lock release or close, and a journal's bytes before any write to its
// database. Temporary files go through unchanged.

namespace brelvo::store {

// The name to open the store's database with (sqlite3_open_v2's VFS), once
// registered (not as the default); null when it could not be, and then the
// default VFS serves. Safe to call from any thread.
const char* gathered_writes_vfs();

}  // namespace brelvo::store
