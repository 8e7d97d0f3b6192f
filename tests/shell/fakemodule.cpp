// Stands in for a module program: writes the arguments it got, one a line,
// to a file beside itself named after it with ".args" added.
#include <filesystem>
#include <fstream>

int main(int argc, char *argv[])
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return 2;
    std::ofstream out(self.string() + ".args.part");
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    out.close();
    // Renamed when complete, so a reader never sees half a file.
    std::filesystem::rename(self.string() + ".args.part", self.string() + ".args", error);
    return error ? 1 : 0;
}
