// Placeholder translation unit of the engine layer until its readers and evaluator land.
namespace corvalen {}
