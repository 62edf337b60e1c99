/*
 * Converts HFS volume structures between host structs and their big-endian disk form, and Unix
 * times to and from Macintosh dates. The encoders write only the fields the structs carry, so
 * reserved bytes and string padding keep whatever the buffer held, which is why it must be zeroed
 * first. Decoders of catalog keys and records take a size and can fail, while those for the
 * directory block, extents and tree header trust the caller to supply enough bytes and to judge
 * the values.
 */
#include "hfs/lib/hfs_records.hpp"

#include <algorithm>
#include <cstring>

#include "support/encoders.hpp"

namespace dp {

namespace {

// A Pascal string: length byte and characters, in a field of `field` bytes.
void set_pascal(uint8_t* p, const std::string& text, size_t field) {
    // One byte of the field goes to the length, so a 30-character text in a 28-byte field is cut
    // to 27. The rest of the field is not cleared.
    size_t n = std::min(text.size(), field - 1);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p + 1, text.data(), n);
}

// Reads a Pascal string of a field of `field` bytes; false if its length
// byte claims more than the field holds.
bool get_pascal(const uint8_t* p, size_t field, std::string& text) {
    // In a 32-byte field a length of 31 just fits; 32 would read one byte past it. On failure text
    // keeps its old value.
    if (p[0] >= field) return false;
    text.assign(reinterpret_cast<const char*>(p + 1), p[0]);
    return true;
}

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(get_be16(p));
}
// Keeps the sign of window and icon coordinates: stored 0xFFFF reads back as -1.
int16_t s16(const uint8_t* p) {
    return static_cast<int16_t>(get_be16(p));
}

}  // namespace

void encode_extent_record(uint8_t* p, const hfs_extent_record& record) {
    // Each extent takes 4 bytes, so the second has its start at byte 4 and its count at byte 6.
    // All three are written, unused ones as zeros, 12 bytes in total.
    for (size_t i = 0; i < record.size(); ++i) {
        set_be16(p + 4 * i, record[i].start);
        set_be16(p + 4 * i + 2, record[i].count);
    }
}

hfs_extent_record decode_extent_record(const uint8_t* p) {
    hfs_extent_record record;
    for (size_t i = 0; i < record.size(); ++i) {
        record[i].start = u16(p + 4 * i);
        record[i].count = u16(p + 4 * i + 2);
    }
    return record;
}

// The three cache size fields at bytes 124 to 129 have no member in hfs_mdb and are left as the
// buffer has them.
void encode_mdb(uint8_t* b, const hfs_mdb& m) {
    namespace o = hfs_mdb_off;
    set_be16(b + o::signature, m.signature);
    set_be32(b + o::created, m.created);
    set_be32(b + o::modified, m.modified);
    set_be16(b + o::attributes, m.attributes);
    set_be16(b + o::root_files, m.root_files);
    set_be16(b + o::bitmap_start, m.bitmap_start);
    set_be16(b + o::alloc_ptr, m.alloc_ptr);
    set_be16(b + o::alloc_blocks, m.alloc_blocks);
    set_be32(b + o::alloc_size, m.alloc_size);
    set_be32(b + o::clump_size, m.clump_size);
    set_be16(b + o::first_alloc, m.first_alloc);
    set_be32(b + o::next_node_id, m.next_node_id);
    set_be16(b + o::free_blocks, m.free_blocks);
    set_pascal(b + o::volume_name, m.volume_name, 28);
    set_be32(b + o::backup_date, m.backup_date);
    set_be16(b + o::backup_seq, m.backup_seq);
    set_be32(b + o::write_count, m.write_count);
    set_be32(b + o::xt_clump, m.xt_clump);
    set_be32(b + o::ct_clump, m.ct_clump);
    set_be16(b + o::root_dirs, m.root_dirs);
    set_be32(b + o::file_count, m.file_count);
    set_be32(b + o::dir_count, m.dir_count);
    for (size_t i = 0; i < m.finder_info.size(); ++i)
        set_be32(b + o::finder_info + 4 * i, m.finder_info[i]);
    set_be32(b + o::xt_size, m.xt_size);
    encode_extent_record(b + o::xt_extents, m.xt_extents);
    set_be32(b + o::ct_size, m.ct_size);
    encode_extent_record(b + o::ct_extents, m.ct_extents);
}

// Reads up to byte 162 and checks nothing, not even the signature; read_hfs_image compares that
// afterwards.
hfs_mdb decode_mdb(const uint8_t* b) {
    namespace o = hfs_mdb_off;
    hfs_mdb m;
    m.signature = u16(b + o::signature);
    m.created = get_be32(b + o::created);
    m.modified = get_be32(b + o::modified);
    m.attributes = u16(b + o::attributes);
    m.root_files = u16(b + o::root_files);
    m.bitmap_start = u16(b + o::bitmap_start);
    m.alloc_ptr = u16(b + o::alloc_ptr);
    m.alloc_blocks = u16(b + o::alloc_blocks);
    m.alloc_size = get_be32(b + o::alloc_size);
    m.clump_size = get_be32(b + o::clump_size);
    m.first_alloc = u16(b + o::first_alloc);
    m.next_node_id = get_be32(b + o::next_node_id);
    m.free_blocks = u16(b + o::free_blocks);
    // An oversized length byte is clamped, not refused: 40 gives 27 characters, which keeps the
    // read inside the 28-byte field.
    size_t n = std::min<size_t>(b[o::volume_name], HFS_MAX_VOLUME_NAME);
    m.volume_name.assign(reinterpret_cast<const char*>(b + o::volume_name + 1), n);
    m.backup_date = get_be32(b + o::backup_date);
    m.backup_seq = u16(b + o::backup_seq);
    m.write_count = get_be32(b + o::write_count);
    m.xt_clump = get_be32(b + o::xt_clump);
    m.ct_clump = get_be32(b + o::ct_clump);
    m.root_dirs = u16(b + o::root_dirs);
    m.file_count = get_be32(b + o::file_count);
    m.dir_count = get_be32(b + o::dir_count);
    for (size_t i = 0; i < m.finder_info.size(); ++i)
        m.finder_info[i] = get_be32(b + o::finder_info + 4 * i);
    m.xt_size = get_be32(b + o::xt_size);
    m.xt_extents = decode_extent_record(b + o::xt_extents);
    m.ct_size = get_be32(b + o::ct_size);
    m.ct_extents = decode_extent_record(b + o::ct_extents);
    return m;
}

// Stops at byte 30 of the record. The 76 reserved bytes after it are untouched, and
// encode_desktop_header_node fills some of them itself.
void encode_btree_header(uint8_t* r, const btree_header& h) {
    namespace o = btree_header_off;
    set_be16(r + o::depth, h.depth);
    set_be32(r + o::root, h.root);
    set_be32(r + o::leaf_records, h.leaf_records);
    set_be32(r + o::first_leaf, h.first_leaf);
    set_be32(r + o::last_leaf, h.last_leaf);
    set_be16(r + o::node_size, h.node_size);
    set_be16(r + o::max_key, h.max_key);
    set_be32(r + o::total_nodes, h.total_nodes);
    set_be32(r + o::free_nodes, h.free_nodes);
}

btree_header decode_btree_header(const uint8_t* r) {
    namespace o = btree_header_off;
    btree_header h;
    h.depth = u16(r + o::depth);
    h.root = get_be32(r + o::root);
    h.leaf_records = get_be32(r + o::leaf_records);
    h.first_leaf = get_be32(r + o::first_leaf);
    h.last_leaf = get_be32(r + o::last_leaf);
    h.node_size = u16(r + o::node_size);
    h.max_key = u16(r + o::max_key);
    h.total_nodes = get_be32(r + o::total_nodes);
    h.free_nodes = get_be32(r + o::free_nodes);
    return h;
}

void encode_desktop_header_node(uint8_t* node, uint32_t blocks) {
    namespace n = btree_node_off;
    set_u8(node + n::type, BTREE_HEADER_NODE);
    set_be16(node + n::records, 3);
    // The defaults already describe an empty tree: depth, root and leaf fields are 0 and the node
    // size is 512.
    btree_header h;
    h.max_key = CATALOG_INDEX_KEY_LENGTH;
    h.total_nodes = blocks;
    // The header node is the one node in use. blocks must be at least 1, since 0 would wrap around
    // to a huge count.
    h.free_nodes = blocks - 1;
    uint8_t* r = node + n::first_record;
    encode_btree_header(r, h);
    // The byte numbers here count from the start of the node: the record begins at 14 and its
    // reserved part at 30, so 14 + 30 + 2 = 46. The value is the file's length in bytes, 8192 for
    // 16 blocks.
    set_be32(r + btree_header_off::reserved + 2, blocks * BTREE_NODE_SIZE);  // bytes 46-49
    set_u8(r + btree_header_off::reserved + 6, 0x00);                        // byte 50
    set_u8(r + btree_header_off::reserved + 7, 0xFF);                        // byte 51
    static constexpr uint8_t user_start[4] = {0x02, 0x0A, 0x01, 0x00};
    // Sets 4 of the user record's 128 bytes; the other 124 rely on the zeroed buffer.
    std::memcpy(node + BTREE_USER_RECORD, user_start, sizeof user_start);
    // The map's highest bit stands for node 0, so this marks the header node as used, in agreement
    // with free_nodes above.
    set_u8(node + BTREE_MAP_RECORD, 0x80);
    // Record offsets are stored backwards from the end of the node. The fourth entry marks where
    // the last record ends: 248 + 256 = 504, exactly where this table begins, so the node has no
    // free space. The differences give record sizes of 106, 128 and 256 bytes.
    set_be16(node + 510, n::first_record);
    set_be16(node + 508, BTREE_USER_RECORD);
    set_be16(node + 506, BTREE_MAP_RECORD);
    set_be16(node + 504, BTREE_MAP_RECORD + BTREE_HEADER_MAP_BYTES);
}

std::vector<uint8_t> encode_catalog_leaf_key(const catalog_key& key) {
    // An overlong name is dropped whole, not cut, while the parent ID is still stored.
    size_t name = key.name.size() > HFS_MAX_NAME ? 0 : key.name.size();
    // Setting the low bit adds a pad byte when the name length is even. A 4-character name gives
    // 10 | 1 = 11 and a 5-character name gives 11 as well, so both keys take 12 bytes. The pad is
    // counted in the key length.
    size_t length = (CATALOG_MIN_KEY_LENGTH + name) | 1;
    std::vector<uint8_t> out(1 + length, 0);
    set_u8(&out[catalog_key_off::key_length], static_cast<unsigned>(length));
    set_be32(&out[catalog_key_off::parent], key.parent);
    set_u8(&out[catalog_key_off::name], static_cast<unsigned>(name));
    // Even an empty name yields an 8-byte key, so the element at index 7 exists and its address
    // may be taken.
    std::memcpy(&out[catalog_key_off::name + 1], key.name.data(), name);
    return out;
}

std::vector<uint8_t> encode_catalog_index_key(const catalog_key& key) {
    std::vector<uint8_t> out = encode_catalog_leaf_key(key);
    // The longest leaf key, with 31 characters, is already 38 bytes, so this only pads and never
    // cuts. The name's own length byte keeps the real length.
    out.resize(1 + CATALOG_INDEX_KEY_LENGTH, 0);
    set_u8(&out[catalog_key_off::key_length], CATALOG_INDEX_KEY_LENGTH);
    return out;
}

bool decode_catalog_key(const uint8_t* r, size_t size, catalog_key& key) {
    // Both fixed parts must be present before the name length is read, and a key length of at
    // least 6 keeps the subtraction below from wrapping.
    if (size < 1 + CATALOG_MIN_KEY_LENGTH + 1 || r[0] < CATALOG_MIN_KEY_LENGTH) return false;
    size_t length = r[0];
    size_t name = r[catalog_key_off::name];
    // A name may be shorter than the key allows, because of the pad byte: key length 11 admits
    // names of up to 5 characters. The separate limit of 31 is needed since a key length byte can
    // reach 255. key is unchanged on failure.
    if (length + 1 > size || name > length - CATALOG_MIN_KEY_LENGTH || name > HFS_MAX_NAME)
        return false;
    key.parent = get_be32(r + catalog_key_off::parent);
    key.name.assign(reinterpret_cast<const char*>(r + catalog_key_off::name + 1), name);
    return true;
}

// Needs 70 zeroed bytes at p; the last 28 have no member in catalog_folder and are not written.
void encode_folder_record(uint8_t* p, const catalog_folder& f) {
    namespace o = folder_off;
    set_u8(p + o::type, CATALOG_FOLDER);
    set_be16(p + o::flags, f.flags);
    set_be16(p + o::valence, f.valence);
    set_be32(p + o::id, f.id);
    set_be32(p + o::created, f.created);
    set_be32(p + o::modified, f.modified);
    set_be32(p + o::backed_up, f.backed_up);
    // The casts keep the bit pattern of negative coordinates, which s16 restores when decoding.
    for (size_t i = 0; i < 4; ++i)
        set_be16(p + o::window_rect + 2 * i, static_cast<uint16_t>(f.window_rect[i]));
    set_be16(p + o::finder_flags, f.finder_flags);
    set_be16(p + o::icon_v, static_cast<uint16_t>(f.icon_v));
    set_be16(p + o::icon_h, static_cast<uint16_t>(f.icon_h));
    set_be16(p + o::view, static_cast<uint16_t>(f.view));
    set_be16(p + o::scroll_v, static_cast<uint16_t>(f.scroll_v));
    set_be16(p + o::scroll_h, static_cast<uint16_t>(f.scroll_h));
}

bool decode_folder_record(const uint8_t* p, size_t size, catalog_folder& f) {
    namespace o = folder_off;
    // The size test comes first so that the type byte is not read from a record that is too short.
    // Bytes beyond the 70 are ignored.
    if (size < o::size || p[o::type] != CATALOG_FOLDER) return false;
    f.flags = u16(p + o::flags);
    f.valence = u16(p + o::valence);
    f.id = get_be32(p + o::id);
    f.created = get_be32(p + o::created);
    f.modified = get_be32(p + o::modified);
    f.backed_up = get_be32(p + o::backed_up);
    for (size_t i = 0; i < 4; ++i) f.window_rect[i] = s16(p + o::window_rect + 2 * i);
    f.finder_flags = u16(p + o::finder_flags);
    f.icon_v = s16(p + o::icon_v);
    f.icon_h = s16(p + o::icon_h);
    f.view = s16(p + o::view);
    f.scroll_v = s16(p + o::scroll_v);
    f.scroll_h = s16(p + o::scroll_h);
    return true;
}

// Needs 102 zeroed bytes at p. The start block fields, the extra Finder information and the folder
// field are among those not written.
void encode_file_record(uint8_t* p, const catalog_file& f) {
    namespace o = file_off;
    set_u8(p + o::type, CATALOG_FILE);
    set_u8(p + o::flags, f.flags);
    // Type and creator are four raw characters with no length or terminator, so they are copied
    // without any byte swapping.
    std::memcpy(p + o::fd_type, f.type.data(), 4);
    std::memcpy(p + o::fd_creator, f.creator.data(), 4);
    set_be16(p + o::finder_flags, f.finder_flags);
    set_be16(p + o::icon_v, static_cast<uint16_t>(f.icon_v));
    set_be16(p + o::icon_h, static_cast<uint16_t>(f.icon_h));
    set_be32(p + o::id, f.id);
    set_be32(p + o::data_length, f.data_length);
    set_be32(p + o::data_physical, f.data_physical);
    set_be32(p + o::rsrc_length, f.rsrc_length);
    set_be32(p + o::rsrc_physical, f.rsrc_physical);
    set_be32(p + o::created, f.created);
    set_be32(p + o::modified, f.modified);
    set_be32(p + o::backed_up, f.backed_up);
    set_be16(p + o::clump, f.clump);
    encode_extent_record(p + o::data_extents, f.data_extents);
    encode_extent_record(p + o::rsrc_extents, f.rsrc_extents);
}

bool decode_file_record(const uint8_t* p, size_t size, catalog_file& f) {
    namespace o = file_off;
    if (size < o::size || p[o::type] != CATALOG_FILE) return false;
    // One byte, unlike the 16-bit flags of a folder: the next byte belongs to another field,
    // file_type.
    f.flags = p[o::flags];
    std::memcpy(f.type.data(), p + o::fd_type, 4);
    std::memcpy(f.creator.data(), p + o::fd_creator, 4);
    f.finder_flags = u16(p + o::finder_flags);
    f.icon_v = s16(p + o::icon_v);
    f.icon_h = s16(p + o::icon_h);
    f.id = get_be32(p + o::id);
    f.data_length = get_be32(p + o::data_length);
    f.data_physical = get_be32(p + o::data_physical);
    f.rsrc_length = get_be32(p + o::rsrc_length);
    f.rsrc_physical = get_be32(p + o::rsrc_physical);
    f.created = get_be32(p + o::created);
    f.modified = get_be32(p + o::modified);
    f.backed_up = get_be32(p + o::backed_up);
    f.clump = u16(p + o::clump);
    f.data_extents = decode_extent_record(p + o::data_extents);
    f.rsrc_extents = decode_extent_record(p + o::rsrc_extents);
    return true;
}

void encode_thread_record(uint8_t* p, const catalog_thread& t) {
    set_u8(p + thread_off::type, CATALOG_FOLDER_THREAD);
    set_be32(p + thread_off::parent, t.parent);
    // A name over 31 characters is cut to 31 here, whereas encode_catalog_leaf_key would store it
    // empty.
    set_pascal(p + thread_off::name, t.name, HFS_MAX_NAME + 1);
}

bool decode_thread_record(const uint8_t* p, size_t size, catalog_thread& t) {
    // The full 46 bytes are required however short the name is, so the whole name field can be
    // read.
    if (size < thread_off::size || p[thread_off::type] != CATALOG_FOLDER_THREAD) return false;
    // Set before the name is checked, so a false result can leave t with a new parent and its old
    // name.
    t.parent = get_be32(p + thread_off::parent);
    return get_pascal(p + thread_off::name, HFS_MAX_NAME + 1, t.name);
}

// Breaks now into UTC fields and has mktime read them as local time; the gap is the offset. Two
// hours east of UTC, 12:00 UTC is taken as 12:00 local, which is 10:00 UTC, so the result is 7200.
long local_utc_offset(time_t now) {
    struct tm utc;
    if (gmtime_r(&now, &utc) == nullptr) return 0;
    // gmtime_r sets this to 0, which would make mktime assume standard time and miss the summer
    // hour. With -1 it decides for itself.
    utc.tm_isdst = -1;
    time_t back = mktime(&utc);
    if (back == static_cast<time_t>(-1)) return 0;
    return static_cast<long>(now - back);
}

uint32_t mac_date(time_t unix_time, long utc_offset) {
    // The sum is made in 64 bits and then cut to 32. Unix time 0 with an offset of 3600 gives
    // 2082848400; results below 0 or from 2^32 up wrap around.
    return static_cast<uint32_t>(static_cast<int64_t>(unix_time) + utc_offset + MAC_EPOCH_OFFSET);
}

time_t unix_date(uint32_t mac, long utc_offset) {
    // Undoes mac_date when given the same offset. Widening first lets dates before 1970 come out
    // negative: mac 0 with offset 0 gives -2082844800, not a special "no date" value.
    return static_cast<time_t>(static_cast<int64_t>(mac) - utc_offset - MAC_EPOCH_OFFSET);
}

}  // namespace dp
