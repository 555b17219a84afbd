// Writes, as JSON on standard output, what the library's PLS-DA gives on a class table (the
// wine data) under the plans named on the command line, for the comparison with
// scikit-learn (plsda_sklearn_check.py): per component count the fitted and validated class
// values, the folds, the confusion matrices and the classification figures.
//   plsda_dump WINE.csv COMPONENTS PLAN...
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "plsda_wine.h"

using nlohmann::json;
using namespace plsdatest;

// Fits the wine data once per component count from 1 to COMPONENTS under each plan, and gathers
// everything in one JSON object that is printed only at the end, so a failed fit leaves standard
// output empty. The class values come from the fit with that many components, while the folds,
// confusion matrices, figures and recommended count come from the largest model alone. The exit
// code is 2 for too few arguments and 1 for a failed fit.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: plsda_dump WINE.csv COMPONENTS PLAN...\n");
        return 2;
    }
    const Wine wine = ReadWine(argv[1]);
    const int A = std::atoi(argv[2]);
    json out;
    out["objects"] = wine.rows;
    json plans = json::object();
    for (int p = 3; p < argc; ++p) {
        json entry;
        // Points into wine.x, so wine must outlive it. The request serves all fits of this plan;
        // only the component count changes.
        Request r;
        r.x = &wine.x;
        r.rows = wine.rows;
        r.cols = wine.cols;
        r.classes = wine.classes;
        r.plan = argv[p];
        json cal = json::array(), val = json::array();
        for (int a = 1; a <= A; ++a) {
            r.components = a;
            Result f = Fit(r);
            if (f.code != LXA_OK) {
                std::fprintf(stderr, "fit failed: %s\n", f.message.c_str());
                return 1;
            }
            // Appended in order of a, so the values for a components stand at index a - 1.
            cal.push_back(Table(f.model, "class_values"));
            val.push_back(Table(f.model, "validation_class_values"));
            // The largest model can be asked about each smaller count b, so one pass over it is
            // enough.
            if (a == A) {
                int32_t classes = 0;
                lxa_model_class_count(f.model, &classes, nullptr, nullptr);
                json names = json::array();
                for (int c = 0; c < classes; ++c) {
                    const char* name = nullptr;
                    lxa_model_class_name(f.model, c, &name, nullptr);
                    names.push_back(name);
                }
                // Written again for each plan, with the same labels going in each time.
                out["classes"] = names;
                entry["folds"] = Table(f.model, "folds");
                json confusion = json::array(), valConfusion = json::array(), figures;
                for (int b = 1; b <= A; ++b) {
                    // The last argument selects the matrix: 0 for the fitted classes, 1 for the
                    // validated ones.
                    confusion.push_back(Confusion(f.model, b, 0));
                    valConfusion.push_back(Confusion(f.model, b, 1));
                    for (const char* name : {"accuracy", "ber", "val_accuracy", "val_ber"})
                        figures[name].push_back(ClassFigure(f.model, name, b));
                    for (const char* name :
                         {"sensitivity", "specificity", "precision", "val_sensitivity",
                          "val_specificity", "val_precision"}) {
                        // These figures have one value per class, so they nest one level deeper
                        // than accuracy and ber: first by component count, then by class.
                        json perClass = json::array();
                        for (int c = 0; c < classes; ++c)
                            perClass.push_back(ClassFigure(f.model, name, b, c));
                        figures[name].push_back(perClass);
                    }
                }
                entry["confusion"] = confusion;
                entry["valConfusion"] = valConfusion;
                entry["figures"] = figures;
                int32_t recommended = 0;
                lxa_model_recommended(f.model, &recommended, nullptr, nullptr, nullptr);
                entry["recommended"] = recommended;
            }
        }
        entry["cal"] = cal;
        entry["val"] = val;
        // Keyed by the plan text as typed; a plan given twice keeps only its later entry.
        plans[argv[p]] = entry;
    }
    out["plans"] = plans;
    std::cout << out.dump() << "\n";
    return 0;
}
