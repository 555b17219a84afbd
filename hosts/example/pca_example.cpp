// A small host: PCA with ten-fold cross-validation on a CSV table (first column object names,
// header row variable names, every other column numeric), through the public header only.
// Prints the model's first scores and loadings and the cross-validated scores.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "latentix.h"

namespace {

// Object names and the numeric columns, without the response column "octane" if there is one.
struct Table {
    std::vector<std::string> names;
    std::vector<std::vector<double>> rows;
};

bool ReadTable(const char* path, Table& table) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    std::vector<bool> keep;
    {
        std::stringstream header(line);
        std::string name;
        std::getline(header, name, ',');
        while (std::getline(header, name, ',')) keep.push_back(name != "octane" && name != "\"octane\"");
    }
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string field;
        std::getline(fields, field, ',');
        table.names.push_back(field);
        std::vector<double> row;
        for (size_t k = 0; std::getline(fields, field, ','); ++k)
            if (k >= keep.size() || keep[k]) row.push_back(std::stod(field));
        table.rows.push_back(row);
    }
    return !table.rows.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "data/gasoline.csv";
    const int components = 3;
    Table table;
    if (!ReadTable(path, table)) {
        std::fprintf(stderr, "%s: cannot read a table\n", path);
        return 2;
    }
    const int rows = static_cast<int>(table.rows.size());
    const int cols = static_cast<int>(table.rows[0].size());
    std::vector<LxCell> cells(static_cast<size_t>(rows) * cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) cells[static_cast<size_t>(j) * rows + i].value = table.rows[i][j];

    std::vector<double> t(static_cast<size_t>(components) * rows), p(static_cast<size_t>(components) * cols);
    std::vector<double> tCv(static_cast<size_t>(components) * rows), unused(1);
    if (!GetMatrixPCA(cells.data(), rows, cols, components, 1, 1, 0, nullptr)) return 1;
    OutPCA(t.data(), p.data(), unused.data());
    if (!GetMatrixPCA(cells.data(), rows, cols, components, 1, 1, LX_CROSS_VALIDATION, nullptr)) return 1;
    OutPCA(unused.data(), unused.data(), tCv.data());

    std::printf("PCA of %s: %d objects x %d variables, autoscaled, %d components\n\n", path, rows,
                cols, components);
    std::printf("%-10s %10s %10s %10s   %10s %10s %10s\n", "object", "PC1", "PC2", "PC3", "cv PC1",
                "cv PC2", "cv PC3");
    for (int i = 0; i < rows && i < 10; ++i) {
        std::printf("%-10s", table.names[i].c_str());
        for (int a = 0; a < components; ++a) std::printf(" %10.5f", t[static_cast<size_t>(a) * rows + i]);
        std::printf("  ");
        for (int a = 0; a < components; ++a) std::printf(" %10.5f", tCv[static_cast<size_t>(i) * components + a]);
        std::printf("\n");
    }
    std::printf("\nloadings of the first variables\n");
    for (int j = 0; j < cols && j < 5; ++j) {
        std::printf("%-10d", j);
        for (int a = 0; a < components; ++a) std::printf(" %10.5f", p[static_cast<size_t>(a) * cols + j]);
        std::printf("\n");
    }
    return 0;
}
