export const IDS = [
  "imageBenchmarkBox",
  "imageBenchmarkHeadline",
  "imageBenchmarkSummary",
  "imageBenchmarkState",
  "imageBenchmarkFacts",
  "prepareImageBenchmarkBtn",
  "imageCheckpointSelect",
  "runImageBenchmarkBtn",
  "cancelImageBenchmarkBtn",
];
