// _mirvex: the bench session for Python. The names here are the low-level ones; the package
// mirvex (python/mirvex/__init__.py) gives them Python's shape (properties, keyword arguments,
// times in seconds or as text) and documents them.
#include "BenchHandle.h"

#include "Board.h"
#include "Mirvex.h"
#include "ReadableText.h"
#include "SettingsFile.h"
#include "bench/core/Image.h"
#include "bench/record/Coverage.h"
#include "bench/record/TimeText.h"
#include "bench/report/Report.h"
#include "bench/run/BoardState.h"
#include "bench/run/StateFile.h"

#include <fmt/format.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

namespace py = pybind11;
using namespace mvx;
using mvx::python::BenchHandle;

namespace {

// The exceptions' classes, made once at import: Error under Exception, the others under it.
PyObject* g_error = nullptr;
// Each pointer holds a reference of its own from new_exception, so the translator can use the
// class even if the module's attribute of that name is deleted.
PyObject* g_image_error = nullptr;
PyObject* g_state_error = nullptr;
PyObject* g_fail_seen = nullptr;

// The class calls itself mirvex.Error and so on although the module is _mirvex, so tracebacks show
// the package's name. bases must be a class or a tuple of classes. add_object takes a reference of
// its own; the one PyErr_NewExceptionWithDoc gave stays with the returned pointer and is not
// dropped here, which keeps the class alive.
PyObject* new_exception(py::module_& m, const char* name, PyObject* bases, const char* doc) {
    const std::string full = std::string("mirvex.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases, nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    m.add_object(name, py::handle(type));
    return type;
}

// A board state as Python holds it: with the image and timing it was saved on, so that a
// bench of another image or timing refuses it rather than going on from a board it never had.
struct SavedState {
    bench::BoardState state;
    // The hash decides whether a bench may load the state; the path only serves the refusal's
    // message.
    std::uint64_t image_hash;
    std::string image_path;
};

// Hash and path come from the bench in hand, not from the state, so a state read from a file is
// stamped with the image of the bench that read it.
SavedState saved_state(BenchHandle& b, bench::BoardState state) {
    const bench::Image& image = b.session().image();
    return {std::move(state), bench::image_hash(image), image.path()};
}

// Both checks come before s.load_state, so a state they refuse leaves the bench as it was.
// loaded() comes last: it clears the kept output and sets the fail patterns back, and a load that
// throws must not lose output that still belongs to the board.
void load_saved_state(BenchHandle& b, const SavedState& saved) {
    bench::BenchSession& s = b.session();
    if (saved.image_hash != bench::image_hash(s.image())) {
        throw bench::StateError(fmt::format("the state was saved on another image ({}), not {}",
                                            text::readable_text(saved.image_path),
                                            text::readable_text(s.image().path())));
    }
    const bench::TimingOptions timing = bench::saved_timing(saved.state);
    if (timing != s.options().timing) {
        throw bench::StateError(
            fmt::format("the state was saved under {}; this bench runs under {}",
                        bench::timing_label(timing), bench::timing_label(s.options().timing)));
    }
    s.load_state(saved.state);
    b.loaded();
}

// Firmware output may hold bytes that are not UTF-8. Returned as a std::string it would be decoded
// to str by pybind11, which fails on such bytes; a bytes object carries them unchanged.
py::bytes as_bytes(std::string_view s) {
    return py::bytes(s.data(), s.size());
}

// A regex of None selects the exact bytes; otherwise exact is ignored. p.text notes whether the
// regex was compiled from str or bytes, as Python matches each only against its own kind:
// re.compile("OK") sets it, re.compile(b"OK") does not. The floor and scanned positions are left
// for expect and add_fail to set.
python::Pattern pattern_of(py::object regex, const py::bytes& exact, const std::string& shown) {
    python::Pattern p;
    p.regex = std::move(regex);
    if (!p.regex.is_none()) {
        p.text = py::isinstance<py::str>(p.regex.attr("pattern"));
    } else {
        p.exact = exact;
        if (p.exact.empty()) {
            throw py::value_error("an empty pattern matches anywhere; give some text");
        }
    }
    p.shown = shown;
    return p;
}

// A field goes in as its choice's name when it has one, else as a number. With the names of
// ZorvanChip::decode, a register 3 word with bit 14 set gives sigma_delta_reset as "disable",
// while charge_pump_current in register 2 is a number.
py::dict fields_of(unsigned reg, std::uint32_t word) {
    py::dict d;
    for (const model::Field& f : model::Board::decode_word(reg, word)) {
        if (!f.choice.empty()) {
            d[py::str(f.name)] = f.choice;
        } else {
            d[py::str(f.name)] = f.value;
        }
    }
    return d;
}

// A peripheral register by "NAME" or "BLOCK.NAME".
const regs::RegisterDecl& find_register(std::string_view name, std::uint32_t& address) {
    // The split is at the first dot. ".NAME" leaves block empty and so is looked up in all blocks,
    // like a name without a dot.
    std::string_view block;
    if (const auto dot = name.find('.'); dot != std::string_view::npos) {
        block = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    const regs::RegisterDecl* found = nullptr;
    // The search goes on after a match, since blocks may share a register name. One match is the
    // answer, several are refused with their full names, none is an error. found and address hold
    // the last match, which counts only when it is the sole one.
    std::vector<std::string> all;
    for (const regs::BlockDecl& b : regs::kBlocks) {
        if (!block.empty() && block != b.name) {
            continue;
        }
        for (const regs::RegisterDecl& r : b.registers) {
            if (name == r.name) {
                found = &r;
                address = b.base + r.offset;
                all.push_back(fmt::format("{}.{}", b.name, r.name));
            }
        }
    }
    if (all.size() > 1) {
        throw py::key_error(fmt::format("register {}: in more than one block ({}); name the block",
                                        text::readable_text(name), fmt::join(all, ", ")));
    }
    if (found == nullptr) {
        throw py::key_error(
            fmt::format("no peripheral register '{}' on the board",
                        text::readable_text(
                            block.empty() ? name : std::string(block) + "." + std::string(name))));
    }
    return *found;
}

// Reverses line_fault_name by trying the listed faults. A fault added to LineFault must also be
// added to this list and to the message before Python can name it. Letter case counts.
model::LineFault fault_named(const std::string& name) {
    for (const auto f :
         {model::LineFault::Break, model::LineFault::Framing, model::LineFault::Parity}) {
        if (name == model::line_fault_name(f)) {
            return f;
        }
    }
    throw py::value_error(fmt::format("fault={}: expected \"framing\", \"parity\" or \"break\"",
                                      text::readable_text(name)));
}

} // namespace

PYBIND11_MODULE(_mirvex, m) {
    m.doc() = "The Mirvex bench's session, as the mirvex package uses it.";

    const py::tuple base_error = py::make_tuple(py::handle(PyExc_Exception));
    g_error =
        new_exception(m, "Error", base_error.ptr(),
                      "What the bench cannot do: an unknown symbol, memory that is not there, "
                      "a coverage file that cannot be written.");
    // g_error must exist by now, as the classes below take it as a base.
    const py::tuple under_error = py::make_tuple(py::handle(g_error));
    g_image_error = new_exception(m, "ImageError", under_error.ptr(),
                                  "An image that cannot run on the board (missing, not an ELF, "
                                  "for another machine).");
    g_state_error = new_exception(m, "StateError", under_error.ptr(),
                                  "A board state that cannot be loaded or a state file that "
                                  "cannot be read or written.");
    // With both bases, test runners count these as failed assertions, while a caller can still
    // catch them as mirvex.Error.
    const py::tuple assertion =
        py::make_tuple(py::handle(g_error), py::handle(PyExc_AssertionError));
    // The pointer is not kept because no code here raises this class: expect reports a time-out by
    // returning found as false.
    new_exception(m, "ExpectTimeout", assertion.ptr(),
                  "The text expected did not come within the emulated time given.");
    g_fail_seen = new_exception(m, "FailPatternSeen", assertion.ptr(),
                                "A fail pattern appeared in the firmware's output.");

    // pybind11 calls this when a bound function throws. An exception that no clause takes leaves
    // the lambda again and goes to the next translator, which is how py::value_error still becomes
    // ValueError. FailSeen and BenchBusy need clauses of their own: as std::runtime_error they
    // would otherwise reach Python as RuntimeError.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const bench::ImageError& e) {
            PyErr_SetString(g_image_error, e.what());
        } catch (const bench::StateError& e) {
            PyErr_SetString(g_state_error, e.what());
        } catch (const bench::StateFileError& e) {
            PyErr_SetString(g_state_error, e.what());
        } catch (const python::FailSeen& e) {
            PyErr_SetString(g_fail_seen, e.what());
        } catch (const python::BenchBusy& e) {
            PyErr_SetString(g_error, e.what());
        } catch (const bench::SessionError& e) {
            PyErr_SetString(g_error, e.what());
        } catch (const bench::CoverageError& e) {
            PyErr_SetString(g_error, e.what());
        }
    });

    py::enum_<python::RunKind>(m, "_RunKind")
        .value("UNTIL", python::RunKind::Until)
        .value("IDLE", python::RunKind::Idle)
        .value("SYMBOL", python::RunKind::Symbol);

    // No constructor is bound, so Python gets a State from save_state or read_state_file, where
    // saved_state attaches the image.
    py::class_<SavedState>(m, "State",
                           "A whole board state at one instruction boundary, of one image and "
                           "timing.")
        .def_property_readonly(
            "cycles", [](const SavedState& s) { return s.state.at; },
            "Its emulated time in cycles.")
        .def_property_readonly(
            "time", [](const SavedState& s) { return bench::to_seconds(s.state.at); },
            "Its emulated time in seconds.")
        .def("__repr__", [](const SavedState& s) {
            return fmt::format("<mirvex.State at {}>", bench::format_time(s.state.at));
        });

    using Session = bench::BenchSession;
    // Methods that need the session get it through b.session(), which throws BenchBusy when the
    // bench is closed or running in another thread; the translator makes that mirvex.Error.
    // watch() checks nothing, so tail and unread call session() first just for the check.
    py::class_<BenchHandle>(m, "_Bench")
        .def(py::init([](const std::string& image, const std::string& timing, unsigned wait_states,
                         bool coverage, const std::string& coverage_file, bool delay_skip) {
                 return std::make_unique<BenchHandle>(python::BenchConfig{
                     image, timing, wait_states, coverage, coverage_file, delay_skip});
             }),
             py::arg("image"), py::arg("timing"), py::arg("flash_wait_states"), py::arg("coverage"),
             py::arg("coverage_file"), py::arg("delay_skip"))
        .def("run", &BenchHandle::run)
        .def("run_until_flag", &BenchHandle::run_until_flag)
        .def("expect",
             [](BenchHandle& b, py::object regex, const py::bytes& exact, const std::string& shown,
                model::Cycles limit) {
                 // The pattern is built before the wait begins, so an empty one is refused with no
                 // emulated time spent. When found is false, match is None and text and before are
                 // empty, but waited still tells how long the run took.
                 const BenchHandle::Expected e =
                     b.expect(pattern_of(std::move(regex), exact, shown), limit);
                 return py::make_tuple(e.found, e.match, as_bytes(e.text), as_bytes(e.before), e.at,
                                       e.waited);
             })
        .def(
            "add_fail",
            [](BenchHandle& b, py::object regex, const py::bytes& exact, const std::string& shown) {
                b.add_fail(pattern_of(std::move(regex), exact, shown));
            })
        .def("clear_fails", &BenchHandle::clear_fails)
        .def("close", &BenchHandle::close)
        .def_property_readonly("closed", &BenchHandle::closed)
        .def("now", [](BenchHandle& b) { return b.session().now(); })
        .def("last_stop",
             [](BenchHandle& b) {
                 const bench::RunResult& r = b.session().last_stop();
                 return py::make_tuple(bench::to_string(r.reason), r.at);
             })
        .def("symbol_at",
             [](BenchHandle& b, std::uint32_t pc) {
                 return text::readable_text(b.session().image().symbol_at(pc));
             })
        .def("verdict",
             [](BenchHandle& b) {
                 const bench::Verdict v = b.session().verdict();
                 return py::make_tuple(v.exit_status, v.text);
             })
        .def("report_json",
             [](BenchHandle& b) { return bench::report_json(b.session().run()).dump(); })
        .def("tail",
             [](BenchHandle& b, std::size_t lines) {
                 b.session();
                 return b.watch().tail(lines);
             })
        // The UART line.
        .def("send",
             [](BenchHandle& b, const py::bytes& data) {
                 // A view into the Python object, not a copy; the argument keeps the object alive
                 // until the call returns.
                 const std::string_view v = data;
                 b.session().send(
                     std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
             })
        .def("send_fault",
             [](BenchHandle& b, std::uint8_t byte, const std::string& fault) {
                 b.session().send_with_fault(byte, fault_named(fault));
             })
        .def("set_modem_inputs",
             [](BenchHandle& b, std::uint8_t bits) { b.session().set_modem_inputs(bits); })
        .def("output",
             [](BenchHandle& b) {
                 const Session& s = b.session();
                 return py::make_tuple(as_bytes(s.uart_output()), s.uart_output_dropped());
             })
        .def("unread",
             [](BenchHandle& b) {
                 b.session();
                 // Reads from the cursor without moving it, so a later expect still sees the same
                 // text.
                 return as_bytes(b.watch().since(b.watch().cursor()));
             })
        // SPI and the chip.
        .def("spi_frames",
             [](BenchHandle& b) {
                 py::list out;
                 for (const model::SpiFrame& f : b.session().spi_frames()) {
                     out.append(py::make_tuple(
                         f.start, f.end,
                         py::bytes(reinterpret_cast<const char*>(f.mosi.data()), f.mosi.size()),
                         py::bytes(reinterpret_cast<const char*>(f.miso.data()), f.miso.size())));
                 }
                 return py::make_tuple(out, b.session().spi_frame_count());
             })
        .def("chip_latches",
             [](BenchHandle& b) {
                 py::list out;
                 for (const model::ChipLatch& l : b.session().chip_latches()) {
                     // A frame that did not latch has None for its fields. Its reg is 0 whatever
                     // its control bits were, since ZorvanChip::deselect sets reg only on a latch,
                     // so latched must be looked at before reg.
                     out.append(py::make_tuple(l.at, l.bits, l.latched, l.reg, l.word,
                                               l.latched ? py::object(fields_of(l.reg, l.word))
                                                         : py::object(py::none())));
                 }
                 return py::make_tuple(out, b.session().chip_latch_count());
             })
        .def("chip",
             [](BenchHandle& b) {
                 py::list out;
                 const auto words = b.session().run().board().chip_registers();
                 // The list index is the register number. A register with no latched word gives
                 // None rather than being left out, which would shift the ones after it.
                 for (unsigned r = 0; r < words.size(); ++r) {
                     out.append(words[r] ? py::make_tuple(*words[r], fields_of(r, *words[r]))
                                         : py::object(py::none()));
                 }
                 return out;
             })
        // The core and memory.
        .def("core_register", [](BenchHandle& b, int n) { return b.session().core_register(n); })
        .def("address_of", [](BenchHandle& b,
                              const std::string& symbol) { return b.session().address_of(symbol); })
        .def("symbol_size",
             [](BenchHandle& b, const std::string& symbol) -> std::uint32_t {
                 Session& s = b.session();
                 s.address_of(symbol); // refused as the session refuses it
                 const auto sym = s.image().elf().symbol(symbol);
                 // A name that address_of accepts but the ELF's symbol lookup does not find has
                 // size 0, with no error.
                 return sym ? sym->size : 0;
             })
        .def("read",
             [](BenchHandle& b, std::uint32_t address, std::uint32_t size) {
                 const std::vector<std::uint8_t> v = b.session().read(address, size);
                 return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
             })
        .def("write",
             [](BenchHandle& b, std::uint32_t address, const py::bytes& data) {
                 const std::string_view v = data;
                 b.session().write(
                     address, std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size()));
             })
        .def("peripheral",
             [](BenchHandle& b, const std::string& name) {
                 Session& s = b.session();
                 std::uint32_t address = 0;
                 const regs::RegisterDecl& r = find_register(name, address);
                 if (!mvx::readable(r.access)) {
                     throw py::key_error(fmt::format(
                         "register {} is write-only: it holds nothing to read", r.name));
                 }
                 // The value comes from the board's snapshot, not through s.read. Matching by
                 // address rather than by name keeps registers of one name in different blocks
                 // apart.
                 for (const model::RegisterValue& v : s.run().board().snapshot()) {
                     if (v.address == address) {
                         return v.value;
                     }
                 }
                 throw bench::SessionError(
                     fmt::format("register {}: the board does not model it", r.name));
             })
        .def("set_peripheral",
             [](BenchHandle& b, const std::string& name, std::uint32_t value) {
                 Session& s = b.session();
                 std::uint32_t address = 0;
                 const regs::RegisterDecl& r = find_register(name, address);
                 // Only read-only registers are refused, so a write-only one, which peripheral
                 // will not read, can still be set.
                 if (r.access == mvx::Access::ReadOnly) {
                     throw py::key_error(fmt::format("register {} is read-only", r.name));
                 }
                 // The width test comes first because shifting a 32-bit value by 32 is undefined
                 // in C++. For a 16-bit register, 0x12345 >> 16 is 1 and is refused, while 0xFFFF
                 // >> 16 is 0 and passes.
                 if (r.width < 32 && value >> r.width != 0) {
                     throw py::value_error(fmt::format("0x{:X} does not fit the {}-bit register {}",
                                                       value, r.width, r.name));
                 }
                 std::vector<std::uint8_t> bytes(r.width / 8);
                 for (std::size_t i = 0; i < bytes.size(); ++i) {
                     // Lowest byte first: 0x1234 for a 16-bit register becomes 0x34, 0x12. The
                     // vector's size makes the write as wide as the register.
                     bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
                 }
                 s.write(address, bytes);
             })
        .def("raise_irq",
             [](BenchHandle& b, int irq, model::Cycles at) { b.session().raise_irq_at(irq, at); })
        .def("pin_levels",
             [](BenchHandle& b) {
                 const bench::Levels l = b.session().pin_levels();
                 return std::vector<bool>(l.begin(), l.end());
             })
        // Board states.
        .def("save_state", [](BenchHandle& b) { return saved_state(b, b.session().save_state()); })
        .def("load_state", &load_saved_state)
        .def("save_state_file",
             [](BenchHandle& b, const std::string& path) { b.session().save_state_file(path); })
        .def("read_state_file",
             [](BenchHandle& b, const std::string& path) {
                 // This hands the file's state back as a State; putting it on the board takes a
                 // separate load_state call, with its checks.
                 return saved_state(b, b.session().read_state_file(path));
             })
        .def("write_coverage",
             [](BenchHandle& b, const std::string& path) { b.session().write_coverage(path); });

    m.def("parse_time", [](const std::string& text) {
        // The test asks whether there is a value, not whether it is nonzero, so a time of 0 is
        // returned too. time_problem is asked only after a failure, for the reason.
        if (const auto t = bench::parse_time(text)) {
            return *t;
        }
        throw py::value_error(
            fmt::format("{}: {}", text::readable_text(text), bench::time_problem(text)));
    });
    m.def("format_time", &bench::format_time);
    m.def("readable_text",
          [](const py::bytes& b) { return text::readable_text(std::string_view(b)); });
    m.def("max_cycles", [] { return bench::kMaxTime; });
    m.def("core_hz", [] { return model::kCoreHz; });
    // Gives one pair of field name and reply bytes for each entry of zorvan::kFields, in the
    // table's order. The file must load and then pass console_problems before a reply is made; of
    // several problems only the first is raised.
    m.def("dialogue_replies", [](const std::string& path) {
        const zorvan::LoadedSettings loaded = zorvan::load_settings(path);
        if (!loaded.file) {
            // With no problem listed, the path itself is the message, since front() on an empty
            // list is undefined.
            throw py::value_error(loaded.problems.empty() ? path : loaded.problems.front());
        }
        if (const auto problems = zorvan::console_problems(*loaded.file); !problems.empty()) {
            throw py::value_error(problems.front());
        }
        py::list out;
        for (const zorvan::Field& f : zorvan::kFields) {
            const auto reply = zorvan::reply_of(f, zorvan::setting_of(loaded.file->settings, f));
            // The length is the field's reply_bytes, not the size of what reply_of returned, so
            // reply_bytes must not be larger than that buffer.
            out.append(py::make_tuple(
                std::string(f.name),
                py::bytes(reinterpret_cast<const char*>(reply.data()), f.reply_bytes)));
        }
        return out;
    });
}
