// The interface an external task service (vision and other processing
// programs on the network) offers; the controller is only ever its client.
// The task id of get_general_task_state carries no explicit field id on
// purpose: services read it under the implicit id -1.

struct Result {
  1: required string result,
  2: required i32 task_id
}

service APIVision {
  Result call_general_task(1: string fun_name, 2: string input, 3: bool block),
  Result get_general_task_state(i32 task_id),
  void testConnect()
}
