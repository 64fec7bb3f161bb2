import { answer } from "./main-T3st.js";
export default answer + 1;
